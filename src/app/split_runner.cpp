#include "app/split_runner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/busy_cursor.h"

namespace tessellor::app {

namespace {

constexpr int kProgressDelayMs = 500;
constexpr int kRefreshMs = 100;

// Swallows the user's input to one window (and its children) while a run owns it; the
// progress dialog, a window of its own, still takes its Cancel.
class InputBlocker : public QObject {
public:
    explicit InputBlocker(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Wheel:
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
            case QEvent::DragEnter:
            case QEvent::Drop:
            case QEvent::ContextMenu:
            case QEvent::Close:
                break;
            default:
                return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget && m_window && widget->window() == m_window;
    }

private:
    QPointer<QWidget> m_window;
};

// What the worker reports, read by the window's thread.
class SharedProgress : public split::SplitProgress {
public:
    void pictureStarted(std::size_t index, std::size_t count, const std::string& path) override {
        std::lock_guard lock(m_mutex);
        m_index = index;
        m_count = count;
        m_path = path;
    }
    void tileWritten(const std::string&) override { ++m_tiles; }
    bool cancelRequested() override { return m_cancel.load(std::memory_order_acquire); }

    void cancel() { m_cancel.store(true, std::memory_order_release); }

    QString describe(int* index, int* count) const {
        std::lock_guard lock(m_mutex);
        *index = static_cast<int>(m_index);
        *count = static_cast<int>(m_count);
        return QObject::tr("Cutting picture %1 of %2: %3\nTiles written: %4")
            .arg(m_index + 1)
            .arg(m_count)
            .arg(QFileInfo(QString::fromStdString(m_path)).fileName())
            .arg(m_tiles.load());
    }

private:
    mutable std::mutex m_mutex;
    std::size_t m_index = 0;
    std::size_t m_count = 0;
    std::string m_path;
    std::atomic<long long> m_tiles{0};
    std::atomic<bool> m_cancel{false};
};

}  // namespace

bool runSplitWithProgress(QWidget* window, const split::SplitJob& job,
                          const split::PictureOpener& open) {
    const platform::BusyCursor busy;
    const InputBlocker blocker(window);
    SharedProgress progress;
    std::exception_ptr failure;
    std::atomic<bool> finished{false};
    QEventLoop loop;

    std::thread worker([&] {
        try {
            split::runSplit(job, open, progress);
        } catch (...) {
            failure = std::current_exception();
        }
        finished.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    QProgressDialog dialog(window);
    dialog.setObjectName(QStringLiteral("SplitProgress"));
    dialog.setWindowTitle(QObject::tr("Splitting"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(0);
    dialog.setMinimumWidth(420);
    dialog.hide();
    QObject::connect(&dialog, &QProgressDialog::canceled, [&] { progress.cancel(); });

    QElapsedTimer clock;
    clock.start();
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        if (finished.load(std::memory_order_acquire))
            return;
        if (dialog.wasCanceled())
            progress.cancel();
        int index = 0;
        int count = 0;
        dialog.setLabelText(progress.describe(&index, &count));
        dialog.setMaximum(std::max(count, 1));
        dialog.setValue(index);
        if (!dialog.isVisible() && clock.elapsed() >= kProgressDelayMs)
            dialog.show();
    });
    refresh.start(kRefreshMs);

    if (!finished.load(std::memory_order_acquire))
        loop.exec();
    worker.join();
    refresh.stop();
    dialog.hide();

    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const split::SplitCancelled&) {
            return false;
        }
    }
    return true;
}

}  // namespace tessellor::app
