#pragma once

#include <QObject>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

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
        bool completed = false;
        std::exception_ptr failure;  // SplitCancelled when the run was stopped
    };

    SplitWorker(split::SplitJob job, split::PictureOpener open, QObject* parent = nullptr);
    ~SplitWorker() override;

    // Starts the run; once.
    void start();
    // Stops the run within a band of rows; the picture being cut keeps none of its tiles. Any
    // thread.
    void cancel() { m_abort.store(true, std::memory_order_release); }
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
    void completed();
    void failed();

private:
    void run();

    const split::SplitJob m_job;
    const split::PictureOpener m_open;
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_tileAnnounced{false};
    std::mutex m_mutex;
    Status m_status;
    std::thread m_thread;
};

// How a run with progress ended, and what it wrote.
struct SplitOutcome {
    enum class End {
        Completed,
        Stopped,    // by the user's Cancel
        Abandoned,  // the application is quitting, or the window has gone
    };
    End end = End::Abandoned;
    long long tiles = 0;
    long long renamed = 0;
    long long skipped = 0;
    long long lossless = 0;
};

// Runs a split on a SplitWorker while `window` keeps repainting but takes no input, with the
// busy cursor. A run that lasts longer than half a second shows a progress dialog, counting
// tiles up to `plannedTiles`, whose Cancel stops it within a band of rows; so do the
// application quitting and `window` being destroyed. Returns once the worker has been joined;
// the run's error, if any, is thrown here.
SplitOutcome runSplitWithProgress(QWidget* window, const split::SplitJob& job,
                                  const split::PictureOpener& open, long long plannedTiles);

}  // namespace tessellor::app
