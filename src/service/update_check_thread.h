#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "service/check_state.h"
#include "service/update_check.h"

namespace tessellor::service {

// Runs one TChecker on a thread of its own. Parts of the environment left empty are filled in:
// `post` with PostForm, abandoned when the thread is stopped, and `showNotice` with the program's
// message box, shown by the user-interface thread above `noticeOwner` (the main window) without
// blocking it: the window goes on working while the checker waits for the box to close.
// `stopRequested` answers true once the thread is stopped, as well as whenever a given one does.
class UpdateCheckThread {
public:
    // How long stop() waits for the run to end before leaving it to end on its own.
    static constexpr std::chrono::milliseconds kStopWait{1000};

    // Starts the run at once. The thread shares `state`, so it may outlive this object.
    UpdateCheckThread(CheckEnvironment environment, std::shared_ptr<CheckState> state,
                      QWidget* noticeOwner = nullptr);
    ~UpdateCheckThread();
    UpdateCheckThread(const UpdateCheckThread&) = delete;
    UpdateCheckThread& operator=(const UpdateCheckThread&) = delete;

    // Abandons a running exchange, a wait for the settings store and a notice still waiting to
    // be shown, then joins the thread, waiting at most kStopWait: a run stuck in anything else
    // is left to end on its own, and then touches only what it shares. The run still ends with
    // CheckDone true. Call it on the user-interface thread.
    void stop();

private:
    struct HandOff;
    static void showNoticeOnUserInterface(const std::shared_ptr<HandOff>& handOff,
                                          const std::string& text);

    std::shared_ptr<HandOff> m_handOff;
    std::thread m_thread;
};

// The main window's side, on the user-interface thread only.
enum class UpdateCheckStage { Started, Running, Done };

// One tick of the main window's one-second TimerChecker. The first call starts the process's
// one check (on checkState()) and answers Started; later calls answer Running until CheckDone
// (loaded with acquire semantics) is true, then Done. Once Done, checkState()'s results may be
// read. The check's notice stays above `noticeOwner`.
UpdateCheckStage pollUpdateCheck(QWidget* noticeOwner = nullptr);

// Ends a running check before the program exits (UpdateCheckThread::stop: at most about a
// second). Also done when the application is about to quit. Safe to call at any time.
void stopUpdateCheck();

// The menu switch "Update Notifications": writes ShowUpdate (0 or 1) through the check's
// settings store. Throws base::Error when it cannot be written.
void writeShowUpdate(int value);

}  // namespace tessellor::service
