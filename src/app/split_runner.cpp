#include "app/split_runner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "platform/busy_cursor.h"

namespace tessellor::app {

SplitWorker::SplitWorker(split::SplitJob job, split::PictureOpener open, QObject* parent)
    : QThread(parent), m_job(std::move(job)), m_open(std::move(open)) {}

SplitWorker::~SplitWorker() {
    cancel();
    wait();
}

void SplitWorker::run() {
    class Forward : public split::SplitProgress {
    public:
        explicit Forward(SplitWorker& worker) : m_worker(worker) {}
        void pictureStarted(std::size_t index, std::size_t count,
                            const std::string& path) override {
            emit m_worker.pictureStarted(index, count, path);
        }
        void tileWritten(const std::string& path) override { emit m_worker.tileWritten(path); }
        bool cancelRequested() override { return m_worker.m_abort.load(std::memory_order_acquire); }

    private:
        SplitWorker& m_worker;
    };

    Forward progress(*this);
    try {
        split::runSplit(m_job, m_open, progress);
    } catch (...) {
        emit failed(std::current_exception());
        return;
    }
    emit completed();
}

namespace {

constexpr int kProgressDelayMs = 500;
constexpr int kRefreshMs = 100;

// Swallows the user's input to one window (and its children) while a run owns it; the
// progress dialog, a window of its own, still takes its Cancel. Closing the window is left
// alone: it ends the program, which stops the run.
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

// What the worker has reported, kept on the window's thread.
struct Reports {
    std::size_t index = 0;
    std::size_t count = 0;
    std::string path;
    long long tiles = 0;
    bool completed = false;
    std::exception_ptr failure;

    bool ended() const { return completed || failure; }

    QString describe() const {
        return QObject::tr("Cutting picture %1 of %2: %3\nTiles written: %4")
            .arg(index + 1)
            .arg(count)
            .arg(QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName())
            .arg(tiles);
    }
};

}  // namespace

bool runSplitWithProgress(QWidget* window, const split::SplitJob& job,
                          const split::PictureOpener& open) {
    const platform::BusyCursor busy;
    const InputBlocker blocker(window);
    Reports reports;
    QEventLoop loop;  // also the receiver of the worker's signals

    // A child of the window, so that destroying the window stops and joins it; deleted (and so
    // joined) on every way out of here, before the objects it reports to.
    const QPointer<SplitWorker> worker = new SplitWorker(job, open, window);
    const auto joinWorker = qScopeGuard([&worker] { delete worker.data(); });
    QObject::connect(worker, &SplitWorker::pictureStarted, &loop,
                     [&reports](std::size_t index, std::size_t count, const std::string& path) {
                         reports.index = index;
                         reports.count = count;
                         reports.path = path;
                     });
    QObject::connect(worker, &SplitWorker::tileWritten, &loop, [&reports] { ++reports.tiles; });
    QObject::connect(worker, &SplitWorker::completed, &loop, [&reports, &loop] {
        reports.completed = true;
        loop.quit();
    });
    QObject::connect(worker, &SplitWorker::failed, &loop,
                     [&reports, &loop](const std::exception_ptr& error) {
                         reports.failure = error;
                         loop.quit();
                     });
    worker->start();

    // Also the window's child, so it may go with the window too.
    const QPointer<QProgressDialog> dialog = new QProgressDialog(window);
    const auto dropDialog = qScopeGuard([&dialog] { delete dialog.data(); });
    dialog->setObjectName(QStringLiteral("SplitProgress"));
    dialog->setWindowTitle(QObject::tr("Splitting"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    dialog->setMinimumWidth(420);
    dialog->hide();
    QObject::connect(dialog, &QProgressDialog::canceled, worker, &SplitWorker::cancel);

    QElapsedTimer clock;
    clock.start();
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        if (reports.ended() || !dialog || !worker)
            return;
        if (dialog->wasCanceled())
            worker->cancel();
        dialog->setLabelText(reports.describe());
        dialog->setMaximum(std::max(static_cast<int>(reports.count), 1));
        dialog->setValue(static_cast<int>(reports.index));
        if (!dialog->isVisible() && clock.elapsed() >= kProgressDelayMs)
            dialog->show();
    });
    refresh.start(kRefreshMs);

    if (!reports.ended())
        loop.exec();
    refresh.stop();
    if (!reports.ended()) {
        // The loop ended before the run: the application is quitting. Stop the run, then take
        // what it reported last.
        if (worker) {
            worker->cancel();
            worker->wait();
        }
        QCoreApplication::sendPostedEvents(&loop, QEvent::MetaCall);
    }
    if (dialog)
        dialog->hide();

    if (reports.failure) {
        try {
            std::rethrow_exception(reports.failure);
        } catch (const split::SplitCancelled&) {
            return false;
        }
    }
    return reports.completed;
}

}  // namespace tessellor::app
