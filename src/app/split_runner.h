#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "split/split_run.h"

class QWidget;

namespace tessellor::app {

// Runs one split on a thread of its own. Destroying it asks the run to stop within a band of
// rows and joins the thread, so as a child of a window it never outlives the window.
//
// Its signals are emitted on that thread and so reach the window queued; the last is completed
// or failed. They carry no values: Qt is not built with ThreadSanitizer, which therefore cannot
// see the locks that hand a queued value over, so the values are read through status(), under a
// lock it can see.
class SplitWorker : public QObject {
    Q_OBJECT

public:
    struct Status {
        std::size_t index = 0;  // the picture being cut, from 0
        std::size_t count = 0;
        std::string path;
        long long tiles = 0;     // written so far
        long long renamed = 0;   // of them, under a " (k)" name as theirs was taken
        long long skipped = 0;   // left out, as their names were taken
        long long lossless = 0;  // of the tiles written, cut from the source without loss
        // The picture that failed and waits for answerFailure(), with its error.
        std::optional<std::size_t> failing;
        std::string failureMessage;
        std::vector<std::size_t> passedOver;  // pictures that failed and were gone past
        bool completed = false;
        std::exception_ptr failure;  // SplitCancelled when the run was stopped
    };

    SplitWorker(split::SplitJob job, split::PictureOpener open, QObject* parent = nullptr);
    ~SplitWorker() override;

    // Starts the run; once.
    void start();
    // Stops the run within a band of rows; the picture being cut keeps none of its tiles. Any
    // thread.
    void cancel();
    // What becomes of the picture that pictureFailed announced: true goes on with the next.
    void answerFailure(bool goOn);
    // Returns once the run has ended.
    void wait();
    // What the run has reported so far. Any thread. Clears the pending tileWritten, so the next
    // tile written is announced again.
    Status status();

signals:
    void pictureStarted();
    // Announced only once status() has been asked since the last time, so a run of many small
    // tiles does not flood the window's event queue.
    void tileWritten();
    // A picture could not be cut; the run waits for answerFailure() or cancel().
    void pictureFailed();
    void completed();
    void failed();

private:
    void run();

    const split::SplitJob m_job;
    const split::PictureOpener m_open;
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_tileAnnounced{false};
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::optional<bool> m_answer;
    Status m_status;
    std::thread m_thread;
};

// How a run with progress ended, and what it wrote.
struct SplitOutcome {
    enum class End {
        Completed,
        Stopped,    // by the user's Cancel
        Abandoned,  // the application is quitting, or the window has gone
        Failed,     // a picture failed and the answer was to stop; the error has been shown
    };
    End end = End::Abandoned;
    long long tiles = 0;
    long long renamed = 0;
    long long skipped = 0;
    long long lossless = 0;               // of the tiles, cut from the source without loss
    long long pictures = 0;               // cut whole, every tile of theirs there
    std::vector<std::size_t> passedOver;  // pictures that failed and were gone past
    std::string stoppedIn;  // the picture being cut when the run was stopped, or that failed
};

// Asked when picture `index` of the job fails with `message`: true goes on with the next
// picture, false ends the run.
using PictureFailedHandler = std::function<bool(std::size_t index, const std::string& message)>;

// Runs a split on a SplitWorker while `window` keeps repainting but takes no input, with the
// busy cursor. A run that lasts longer than half a second shows a progress dialog, counting
// tiles up to `plannedTiles`, whose Cancel stops it within a band of rows (never shown while the
// question about a failing picture is open); so do the
// application quitting and `window` being destroyed. A picture that fails is handed to
// `pictureFailed`; one it ends the run with ends as Failed. Without it, the first failure ends
// the run and its error is thrown here. Returns once the worker has been joined.
SplitOutcome runSplitWithProgress(QWidget* window, const split::SplitJob& job,
                                  const split::PictureOpener& open, long long plannedTiles,
                                  const PictureFailedHandler& pictureFailed = {});

}  // namespace tessellor::app
