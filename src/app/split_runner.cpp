#include "app/split_runner.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "app/display_path.h"
#include "platform/busy_cursor.h"
#include "split/tile_readout.h"

namespace tessellor::app {

SplitWorker::SplitWorker(split::SplitJob job, split::PictureOpener open, QObject* parent)
    : QObject(parent), m_job(std::move(job)), m_open(std::move(open)) {}

SplitWorker::~SplitWorker() {
    cancel();
    wait();
}

void SplitWorker::cancel() {
    m_abort.store(true, std::memory_order_release);
    // Under the lock, so that a wait for an answer cannot miss it.
    { const std::lock_guard lock(m_mutex); }
    m_answered.notify_all();
}

void SplitWorker::answerFailure(bool goOn) {
    {
        const std::lock_guard lock(m_mutex);
        m_answer = goOn;
    }
    m_answered.notify_all();
}

void SplitWorker::start() {
    m_thread = std::thread([this] { run(); });
}

void SplitWorker::wait() {
    if (m_thread.joinable())
        m_thread.join();
}

SplitWorker::Status SplitWorker::status() {
    m_tileAnnounced.store(false);
    const std::lock_guard lock(m_mutex);
    return m_status;
}

void SplitWorker::run() {
    class Forward : public split::SplitProgress {
    public:
        explicit Forward(SplitWorker& worker) : m_worker(worker) {}
        void pictureStarted(std::size_t index, std::size_t count,
                            const std::string& path) override {
            {
                const std::lock_guard lock(m_worker.m_mutex);
                m_worker.m_status.index = index;
                m_worker.m_status.count = count;
                m_worker.m_status.path = path;
            }
            emit m_worker.pictureStarted();
        }
        void tileWritten(const std::string&) override {
            {
                const std::lock_guard lock(m_worker.m_mutex);
                ++m_worker.m_status.tiles;
            }
            if (!m_worker.m_tileAnnounced.exchange(true))
                emit m_worker.tileWritten();
        }
        void tileLossless(const std::string&) override {
            const std::lock_guard lock(m_worker.m_mutex);
            ++m_worker.m_status.lossless;
        }
        void tileRenamed(const std::string&, const std::string&) override {
            const std::lock_guard lock(m_worker.m_mutex);
            ++m_worker.m_status.renamed;
        }
        void tileSkipped(const std::string&) override {
            {
                const std::lock_guard lock(m_worker.m_mutex);
                ++m_worker.m_status.skipped;
            }
            if (!m_worker.m_tileAnnounced.exchange(true))
                emit m_worker.tileWritten();
        }
        bool cancelRequested() override { return m_worker.m_abort.load(std::memory_order_acquire); }
        bool pictureFailed(std::size_t index, const std::string&,
                           const std::exception& error) override {
            {
                const std::lock_guard lock(m_worker.m_mutex);
                m_worker.m_status.failing = index;
                m_worker.m_status.failureMessage = error.what();
                m_worker.m_answer.reset();
            }
            emit m_worker.pictureFailed();
            std::unique_lock lock(m_worker.m_mutex);
            m_worker.m_answered.wait(lock, [this] {
                return m_worker.m_answer.has_value() ||
                       m_worker.m_abort.load(std::memory_order_acquire);
            });
            const bool goOn = m_worker.m_answer.value_or(false) &&
                              !m_worker.m_abort.load(std::memory_order_acquire);
            m_worker.m_status.failing.reset();
            if (goOn)
                m_worker.m_status.passedOver.push_back(index);
            return goOn;
        }

    private:
        SplitWorker& m_worker;
    };

    Forward progress(*this);
    try {
        split::runSplit(m_job, m_open, progress);
    } catch (...) {
        {
            const std::lock_guard lock(m_mutex);
            m_status.failure = std::current_exception();
        }
        emit failed();
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_status.completed = true;
    }
    emit completed();
}

namespace {

constexpr int kProgressDelayMs = 500;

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

QString describe(const SplitWorker::Status& status, long long plannedTiles) {
    QString text = QObject::tr("Cutting picture %1 of %2: %3\nTiles written: %4 of %5")
                       .arg(status.index + 1)
                       .arg(status.count)
                       .arg(displayPath(std::filesystem::path(status.path).filename().string()))
                       .arg(QString::fromStdString(split::groupedNumber(status.tiles)))
                       .arg(QString::fromStdString(split::groupedNumber(plannedTiles)));
    if (status.skipped > 0) {
        text += QObject::tr(" (%1 there already)")
                    .arg(QString::fromStdString(split::groupedNumber(status.skipped)));
    }
    return text;
}

// The progress bar's range is an int: a larger plan is counted in steps of several tiles.
long long tilesPerStep(long long plannedTiles) {
    constexpr long long kMaxSteps = std::numeric_limits<int>::max();
    return std::max(1LL, (plannedTiles + kMaxSteps - 1) / kMaxSteps);
}

}  // namespace

SplitOutcome runSplitWithProgress(QWidget* window, const split::SplitJob& job,
                                  const split::PictureOpener& open, long long plannedTiles,
                                  const PictureFailedHandler& pictureFailed) {
    const platform::BusyCursor busy;
    const InputBlocker blocker(window);
    QEventLoop loop;

    // Children of the window, so that destroying the window stops and joins the worker; both
    // are deleted (the worker so joined) on every way out of here.
    const QPointer<SplitWorker> worker = new SplitWorker(job, open, window);
    const auto joinWorker = qScopeGuard([&worker] { delete worker.data(); });
    const QPointer<QProgressDialog> dialog = new QProgressDialog(window);
    const auto dropDialog = qScopeGuard([&dialog] { delete dialog.data(); });
    dialog->setObjectName(QStringLiteral("SplitProgress"));
    // The label names the picture being cut: shown as written.
    auto* label = new QLabel(dialog);
    label->setTextFormat(Qt::PlainText);
    dialog->setLabel(label);
    dialog->setWindowTitle(QObject::tr("Splitting"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    // Shown by the timer below. Never by its own estimate, so setValue never spins the event
    // loop inside these handlers either.
    dialog->setMinimumDuration(std::numeric_limits<int>::max());
    dialog->setMinimumWidth(420);
    const long long step = tilesPerStep(plannedTiles);
    const int steps = static_cast<int>(std::max(1LL, plannedTiles / step));
    dialog->setRange(0, steps);
    dialog->hide();

    const auto showStatus = [&worker, &dialog, plannedTiles, step, steps] {
        if (!worker || !dialog)
            return;
        const SplitWorker::Status status = worker->status();
        dialog->setLabelText(describe(status, plannedTiles));
        // The plan comes from the sizes listed; a picture changed since may write more.
        dialog->setValue(
            static_cast<int>(std::min<long long>((status.tiles + status.skipped) / step, steps)));
    };
    QObject::connect(worker, &SplitWorker::pictureStarted, &loop, showStatus);
    QObject::connect(worker, &SplitWorker::tileWritten, &loop, showStatus);
    QObject::connect(worker, &SplitWorker::completed, &loop, &QEventLoop::quit);
    QObject::connect(worker, &SplitWorker::failed, &loop, &QEventLoop::quit);
    QObject::connect(dialog, &QProgressDialog::canceled, worker, &SplitWorker::cancel);
    // Set once the user has been shown a failure and chose to stop: the error is not told again.
    bool failureShown = false;
    // While the question about a failure is open the progress dialog stays hidden: shown, being
    // window-modal, it would take the window from the question, which could then not be answered.
    bool asking = false;
    bool progressDue = false;
    const auto showProgress = [&dialog] {
        if (dialog && !dialog->wasCanceled())
            dialog->show();
    };
    QObject::connect(
        worker, &SplitWorker::pictureFailed, &loop,
        [&worker, &pictureFailed, &failureShown, &asking, &progressDue, &showProgress] {
            if (!worker)
                return;
            const SplitWorker::Status status = worker->status();
            if (!status.failing)
                return;
            bool goOn = false;
            if (pictureFailed) {
                // The user answers a question: the pointer, not the busy cursor.
                QGuiApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
                const auto restore = qScopeGuard([&asking] {
                    asking = false;
                    QGuiApplication::restoreOverrideCursor();
                });
                asking = true;
                goOn = pictureFailed(*status.failing, status.failureMessage);
                failureShown = !goOn;
            }
            // The window may have gone while the question was open.
            if (!worker)
                return;
            worker->answerFailure(goOn);
            if (goOn && progressDue)
                showProgress();
        });
    QTimer::singleShot(kProgressDelayMs, dialog, [&asking, &progressDue, &showProgress] {
        progressDue = true;
        if (!asking)
            showProgress();
    });

    worker->start();
    // Ends when the run does, or at once when the application is quitting.
    loop.exec();
    if (!worker)
        return {};  // the window has gone, and stopped the run on its way
    worker->cancel();
    worker->wait();

    const SplitWorker::Status status = worker->status();
    SplitOutcome outcome;
    outcome.tiles = status.tiles;
    outcome.renamed = status.renamed;
    outcome.skipped = status.skipped;
    outcome.lossless = status.lossless;
    outcome.passedOver = status.passedOver;
    if (status.failure) {
        try {
            std::rethrow_exception(status.failure);
        } catch (const split::SplitCancelled& stopped) {
            if (dialog && dialog->wasCanceled())
                outcome.end = SplitOutcome::End::Stopped;
            outcome.stoppedIn = stopped.picture();
            // Every picture before the one being cut is whole, but for those gone past.
            outcome.pictures = static_cast<long long>(status.index - status.passedOver.size());
            return outcome;
        } catch (...) {
            if (!failureShown)
                throw;
            outcome.end = SplitOutcome::End::Failed;
            outcome.stoppedIn = status.path;
            outcome.pictures = static_cast<long long>(status.index - status.passedOver.size());
            return outcome;
        }
    }
    if (status.completed) {
        outcome.end = SplitOutcome::End::Completed;
        outcome.pictures = static_cast<long long>(job.sources.size() - status.passedOver.size());
    }
    return outcome;
}

}  // namespace tessellor::app
