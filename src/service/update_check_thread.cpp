#include "service/update_check_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "base/error.h"
#include "platform/app_texts.h"
#include "platform/message_box.h"
#include "platform/settings_store.h"
#include "service/post_form.h"

namespace tessellor::service {

// Shared between the checker thread, the user-interface thread and a queued notice, which may
// outlive the thread object; hence shared ownership.
struct UpdateCheckThread::HandOff {
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool noticeClosed = false;
    bool finished = false;
    // Set before the thread starts and read on the user-interface thread only.
    QPointer<QWidget> noticeOwner;
};

UpdateCheckThread::UpdateCheckThread(CheckEnvironment environment,
                                     std::shared_ptr<CheckState> state, QWidget* noticeOwner)
    : m_handOff(std::make_shared<HandOff>()) {
    m_handOff->noticeOwner = noticeOwner;
    if (!environment.post) {
        environment.post = [handOff = m_handOff](const std::string& url,
                                                 const std::vector<std::string>& fields,
                                                 int connectTimeoutMs, int responseTimeoutMs) {
            if (handOff->cancel.load(std::memory_order_relaxed))
                throw base::Error("The exchange was cancelled.");
            PostOptions options;
            options.connectTimeoutMs = connectTimeoutMs;
            options.responseTimeoutMs = responseTimeoutMs;
            options.cancel = &handOff->cancel;
            return postFormWithOptions(url, fields, options);
        };
    }
    if (!environment.showNotice) {
        environment.showNotice = [handOff = m_handOff](const std::string& text) {
            showNoticeOnUserInterface(handOff, text);
        };
    }
    environment.stopRequested = [handOff = m_handOff,
                                 given = std::move(environment.stopRequested)] {
        return handOff->cancel.load(std::memory_order_relaxed) || (given && given());
    };
    // The thread owns what it uses, so that it may outlive this object (see stop()).
    m_thread = std::thread(
        [handOff = m_handOff, state, checker = TChecker(std::move(environment), *state)]() mutable {
            checker.Execute();
            {
                const std::lock_guard lock(handOff->mutex);
                handOff->finished = true;
            }
            handOff->wake.notify_all();
        });
}

UpdateCheckThread::~UpdateCheckThread() {
    stop();
}

void UpdateCheckThread::stop() {
    {
        const std::lock_guard lock(m_handOff->mutex);
        m_handOff->stopping = true;
    }
    m_handOff->cancel.store(true, std::memory_order_relaxed);
    m_handOff->wake.notify_all();
    if (!m_thread.joinable())
        return;
    bool finished = false;
    {
        std::unique_lock lock(m_handOff->mutex);
        finished =
            m_handOff->wake.wait_for(lock, kStopWait, [this] { return m_handOff->finished; });
    }
    // Every wait of the run ends on a stop; one that does not must not hold up the exit.
    if (finished)
        m_thread.join();
    else
        m_thread.detach();
}

void UpdateCheckThread::showNoticeOnUserInterface(const std::shared_ptr<HandOff>& handOff,
                                                  const std::string& text) {
    {
        // A stopped run shows nothing: the program may be taking its windows down.
        const std::lock_guard lock(handOff->mutex);
        if (handOff->stopping)
            return;
        handOff->noticeClosed = false;
    }
    QCoreApplication* const application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == application->thread()) {
        platform::showMessage("IMPORTANT", text, platform::MessageIcon::Warning);
        return;
    }
    // Windows belong to the user-interface thread: the box is shown there, and this thread
    // waits for it so that CheckDone is set only after the user has closed it. The box stays
    // above the main window and blocks nothing: the window goes on working meanwhile.
    // The sanitizer cannot see Qt's event queue order this thread's writes of the captures
    // before the other thread's reads; a lock of ours around both makes that order visible.
    static std::mutex postingCaptures;
    {
        const std::lock_guard posting(postingCaptures);
        QMetaObject::invokeMethod(
            application,
            [handOff, text] {
                { const std::lock_guard posted(postingCaptures); }
                {
                    const std::lock_guard lock(handOff->mutex);
                    if (handOff->stopping)
                        return;
                }
                platform::showModelessMessage("IMPORTANT", text, platform::MessageIcon::Warning,
                                              handOff->noticeOwner.data(), [handOff] {
                                                  {
                                                      const std::lock_guard lock(handOff->mutex);
                                                      handOff->noticeClosed = true;
                                                  }
                                                  handOff->wake.notify_all();
                                              });
            },
            Qt::QueuedConnection);
    }
    std::unique_lock lock(handOff->mutex);
    handOff->wake.wait(lock, [&handOff] { return handOff->noticeClosed || handOff->stopping; });
}

namespace {

struct ProcessCheck {
    bool CheckerStarted = false;
    std::unique_ptr<UpdateCheckThread> thread;
};

ProcessCheck& processCheck() {
    static ProcessCheck check;
    return check;
}

}  // namespace

UpdateCheckStage pollUpdateCheck(QWidget* noticeOwner) {
    ProcessCheck& check = processCheck();
    if (!check.CheckerStarted) {
        check.CheckerStarted = true;
        check.thread = std::make_unique<UpdateCheckThread>(programCheckEnvironment(),
                                                           sharedCheckState(), noticeOwner);
        if (QCoreApplication* const application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, application,
                             &stopUpdateCheck);
        return UpdateCheckStage::Started;
    }
    return checkState().isDone() ? UpdateCheckStage::Done : UpdateCheckStage::Running;
}

void stopUpdateCheck() {
    processCheck().thread.reset();
}

void writeShowUpdate(int value) {
    CheckState& state = checkState();
    if (!state.Store) {
        // The run could not open the store; one more try now.
        state.Store = std::make_unique<platform::SettingsStore>(
            platform::SettingsStore::defaultFolder(), settingsKeyName(platform::AppTitle()));
    }
    state.Store->writeText("ShowUpdate", std::to_string(value));
}

}  // namespace tessellor::service
