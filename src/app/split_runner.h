#pragma once

#include <QThread>
#include <atomic>
#include <cstddef>
#include <exception>
#include <string>

#include "split/split_run.h"

class QWidget;

namespace tessellor::app {

// Runs one split on a thread of its own. What it does reaches the thread that made it through
// queued signals; it ends with exactly one of completed or failed (SplitCancelled when it was
// stopped). Deleting it stops the run after the tile being written and waits for the thread,
// so as a child of a window it never outlives the window.
class SplitWorker : public QThread {
    Q_OBJECT

public:
    SplitWorker(split::SplitJob job, split::PictureOpener open, QObject* parent = nullptr);
    ~SplitWorker() override;

    // Stops the run after the tile being written. Any thread.
    void cancel() { m_abort.store(true, std::memory_order_release); }

signals:
    void pictureStarted(std::size_t index, std::size_t count, const std::string& path);
    void tileWritten(const std::string& path);
    void completed();
    void failed(std::exception_ptr error);

protected:
    void run() override;

private:
    const split::SplitJob m_job;
    const split::PictureOpener m_open;
    std::atomic<bool> m_abort{false};
};

// Runs a split on a SplitWorker while `window` keeps repainting but takes no input, with the
// busy cursor. A run that lasts longer than half a second shows a progress dialog whose Cancel
// stops it after the tile being written; so do the application quitting and `window` being
// destroyed. Returns once the worker has been joined; the run's error, if any, is thrown here.
// Returns false when the run was stopped.
bool runSplitWithProgress(QWidget* window, const split::SplitJob& job,
                          const split::PictureOpener& open);

}  // namespace tessellor::app
