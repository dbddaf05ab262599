#include "service/update_check_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLockFile>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "loopback_servers.h"
#include "platform/app_texts.h"
#include "platform/message_box.h"
#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace tessellor::service {
namespace {

using tessellor::testing::TempDir;

// Version 2.0 is above the fixture's 1.4, so this one reply yields both an available update and a
// notice text.
constexpr char kReplyWithNotice[] =
    "<version>2.0</version>\r\n<url>http://x/</url>\r\n\r\n<result>1</result>\r\n\r\n"
    "<important>Mind this</important>\r\n";

// What the message box hook saw, with the calling thread and whether the run was already done at
// that moment, since neither can be recovered afterwards.
struct Notice {
    std::thread::id thread;
    std::string caption;
    std::string text;
    platform::MessageIcon icon;
    bool doneWhenShown;
};

class UpdateCheckThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook captures the fixture and appends without a lock, which relies on it being
        // called on the test's own thread.
        platform::setMessageBoxHook([this](const std::string& caption, const std::string& text,
                                           platform::MessageIcon icon) {
            m_notices.push_back(
                {std::this_thread::get_id(), caption, text, icon, m_state->isDone()});
        });
    }
    // The hook points into this fixture, so it has to go before the fixture does.
    void TearDown() override { platform::setMessageBoxHook({}); }

    // Leaves post unset: a test that does not assign it gets the real exchange.
    CheckEnvironment environment() {
        CheckEnvironment env;
        env.appTitle = "Quorbel - Tessellor";
        env.appVersion = "1.4";
        env.settingsFolder = m_folder.path();
        env.serviceAddress = "service.test/php/check2.php";
        env.today = [] { return std::string("01/03/2024"); };
        env.machineId = [] { return std::string("id"); };
        env.localeName = [] { return std::string("en-US"); };
        env.osVersionText = [] { return std::string("Linux"); };
        return env;
    }

    // Runs the event loop until the check is done; the ctest time-out guards a hang.
    void processUntilDone() {
        while (!m_state->isDone()) {
            // The run is not done until its notice has been shown, and that happens inside this
            // call; sleeping alone would wait forever.
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // QCoreApplication keeps referring to argc and argv, so these three members must stay declared
    // before it.
    int m_argc = 1;
    char m_name[16] = "test";
    char* m_argv[1] = {m_name};
    QCoreApplication m_application{m_argc, m_argv};
    TempDir m_folder;
    std::shared_ptr<CheckState> m_state = std::make_shared<CheckState>();
    std::vector<Notice> m_notices;
};

TEST_F(UpdateCheckThreadTest, TheNoticeIsShownByTheUserInterfaceThread) {
    CheckEnvironment env = environment();
    // Counted on the run's thread and read here, hence atomic; declared before the thread object
    // so that it outlives it.
    std::atomic<int> posts{0};
    env.post = [&posts](const std::string&, const std::vector<std::string>&, int, int) {
        ++posts;
        return std::string(kReplyWithNotice);
    };
    UpdateCheckThread thread(env, m_state);
    processUntilDone();
    thread.stop();

    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0].thread, std::this_thread::get_id());
    EXPECT_EQ(m_notices[0].caption, "IMPORTANT");
    EXPECT_EQ(m_notices[0].text, "Mind this");
    EXPECT_EQ(m_notices[0].icon, platform::MessageIcon::Warning);
    // The run waits for the box: it was still unfinished when the notice appeared.
    EXPECT_FALSE(m_notices[0].doneWhenShown);
    EXPECT_EQ(posts.load(), 1);
    EXPECT_TRUE(m_state->UpdateAvailable);
    EXPECT_EQ(m_state->NewVersion, "2.0");
}

TEST_F(UpdateCheckThreadTest, StoppingReleasesANoticeThatWasNeverShown) {
    CheckEnvironment env = environment();
    std::atomic<bool> posted{false};
    env.post = [&posted](const std::string&, const std::vector<std::string>&, int, int) {
        posted = true;
        return std::string(kReplyWithNotice);
    };
    UpdateCheckThread thread(env, m_state);
    // The flag is set before the reply is returned, so stop() may come before or after the notice
    // is queued; both must end the same way.
    while (!posted)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread.stop();  // the user-interface thread never ran its events: the notice is pending
    EXPECT_TRUE(m_state->isDone());
    // Events are processed only now, to prove that a notice left in the queue is dropped and not
    // shown late.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_notices.empty());
}

TEST_F(UpdateCheckThreadTest, StoppingAbandonsARunningExchange) {
    const test::SilentListener silent;
    CheckEnvironment env = environment();
    env.serviceAddress = "127.0.0.1:" + std::to_string(silent.port()) + "/php/check2.php";
    UpdateCheckThread thread(env, m_state);  // the real, cancellable PostForm
    // Gives the run time to get into the exchange, so that the stop meets it there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    thread.stop();
    EXPECT_TRUE(m_state->isDone());
    EXPECT_THAT(m_state->CheckErrorLog,
                ::testing::HasSubstr("HTTP Response:\rThe exchange was cancelled."));
    EXPECT_FALSE(m_state->UpdateAvailable);
}

// Another program holds the settings lock: stopping ends the run's wait for it at once.
TEST_F(UpdateCheckThreadTest, StoppingAbandonsAWaitForTheSettingsStore) {
    CheckEnvironment env = environment();
    // Must be the very file the run's settings store locks; with another name the run would not
    // have to wait.
    const std::filesystem::path file = m_folder.path() / (settingsKeyName(env.appTitle) + ".ini");
    QLockFile holder(QString::fromStdString(file.string() + ".lock"));
    ASSERT_TRUE(holder.tryLock(0));
    auto waiting = std::make_shared<std::atomic<bool>>(false);
    // Serves only as a signal that the run has begun asking about stops. It answers false each
    // time, so the wait can end only through thread.stop().
    env.stopRequested = [waiting] {
        waiting->store(true);
        return false;
    };
    auto posted = std::make_shared<std::atomic<bool>>(false);
    env.post = [posted](const std::string&, const std::vector<std::string>&, int, int) {
        posted->store(true);
        return std::string();
    };
    UpdateCheckThread thread(env, m_state);
    while (!waiting->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread.stop();

    EXPECT_TRUE(m_state->isDone());
    EXPECT_THAT(m_state->CheckErrorLog, ::testing::HasSubstr("was abandoned."));
    EXPECT_FALSE(posted->load());
    // The run gave up its wait without taking the lock from its holder.
    EXPECT_TRUE(holder.isLocked());
}

// A run stuck where no stop reaches it does not hold up stop(); it ends later on the state it
// shares, after everyone else has let go of it.
TEST_F(UpdateCheckThreadTest, StopLeavesAStuckRunBehindSafely) {
    // Both flags are guarded by the mutex and share one condition variable: the run sets entered,
    // the test or the watchdog sets open.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool entered = false;
        bool open = false;
    };
    // Captured by value everywhere, so the gate lives as long as the run left behind still needs
    // it.
    auto gate = std::make_shared<Gate>();
    CheckEnvironment env = environment();
    env.post = [gate](const std::string&, const std::vector<std::string>&, int, int) {
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        // The watchdog waits on the same variable, so waking a single waiter could miss the test.
        gate->opened.notify_all();
        gate->opened.wait(lock, [&gate] { return gate->open; });
        return std::string(kReplyWithNotice);
    };
    const auto openGate = [gate] {
        {
            const std::lock_guard lock(gate->mutex);
            gate->open = true;
        }
        gate->opened.notify_all();
    };
    // Should stop() wait for the run after all, the gate opens after a while and the check below
    // fails instead of hanging.
    std::thread watchdog([gate, openGate] {
        std::unique_lock lock(gate->mutex);
        if (!gate->opened.wait_for(lock, std::chrono::seconds(20),
                                   [&gate] { return gate->open; })) {
            // openGate locks the same mutex, which is not recursive.
            lock.unlock();
            openGate();
        }
    });
    {
        UpdateCheckThread thread(env, m_state);
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&gate] { return gate->entered; });
        // Released before stop(), or the watchdog could not open the gate if stop() blocked; the
        // check below also locks this mutex again.
        lock.unlock();
        thread.stop();
        const std::lock_guard check(gate->mutex);
        // A gate still closed shows that stop() returned while the run was stuck in post.
        EXPECT_FALSE(gate->open);
    }
    // Watches the state without owning it: once m_state is reset, it expires only when the run
    // lets go of its own reference.
    const std::weak_ptr<CheckState> left = m_state;
    m_state.reset();
    openGate();
    while (!left.expired())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    watchdog.join();
}

TEST_F(UpdateCheckThreadTest, TheProcessCheckRunsOnceAndTheMenuWritesThroughItsStore) {
    // The process-wide check with its own environment: the configuration folder is temporary and
    // notifications are off there, so nothing is sent.
    setenv("XDG_CONFIG_HOME", m_folder.path().c_str(), 1);
    platform::setAppTexts({"Quorbel", "Tessellor", "Quorbel - Tessellor", "1.4"});
    const std::filesystem::path folder = platform::SettingsStore::defaultFolder();
    // Asserted before anything is written, so that a wrong folder ends the test instead of
    // changing a user's real settings.
    ASSERT_EQ(folder, m_folder.path() / "ServiceModules");
    platform::SettingsStore(folder, settingsKeyName("Quorbel - Tessellor"))
        .writeText("ShowUpdate", "0");

    // The first poll in the process starts the check, so no other test in this program may poll
    // before this one.
    EXPECT_EQ(pollUpdateCheck(), UpdateCheckStage::Started);
    UpdateCheckStage stage = UpdateCheckStage::Running;
    while ((stage = pollUpdateCheck()) == UpdateCheckStage::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(stage, UpdateCheckStage::Done);
    EXPECT_EQ(checkState().ShowUpdate, 0);
    EXPECT_FALSE(checkState().UpdateAvailable);
    EXPECT_EQ(checkState().CheckErrorLog, "");

    writeShowUpdate(1);
    // A fresh store reads the value back, which shows that it reached the file and not just
    // checkState().
    EXPECT_EQ(platform::SettingsStore(folder, settingsKeyName("Quorbel - Tessellor"))
                  .readText("ShowUpdate"),
              "1");
    stopUpdateCheck();
    // Repeated on purpose: a second stop must do no harm.
    stopUpdateCheck();
    EXPECT_EQ(pollUpdateCheck(), UpdateCheckStage::Done);  // never a second check
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tessellor::service
