// File > Exit ends the real program while another program holds the settings lock that its
// update check waits for.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/settings_store.h"
#include "service/update_check.h"
#include "support/temp_dir.h"

namespace tessellor::service {
namespace {

using tessellor::testing::TempDir;

// The program's title as its version block gives it: its settings key is made from it.
constexpr char kProgramTitle[] = "QUORBEL - Tessellor";

TEST(UpdateCheckExit, FileExitEndsTheProgramWhileTheSettingsLockIsHeld) {
    int argc = 1;
    char name[] = "update_check_exit_test";
    char* argv[] = {name};
    const QCoreApplication application(argc, argv);

    const TempDir config;
    const std::filesystem::path folder = config.path() / "ServiceModules";
    const std::string key = settingsKeyName(kProgramTitle);
    // Notifications off: whatever happens, the program asks no service.
    platform::SettingsStore(folder, key).writeText("ShowUpdate", "0");
    const std::filesystem::path file = folder / (key + ".ini");
    QLockFile holder(QString::fromStdString(file.string() + ".lock"));
    ASSERT_TRUE(holder.tryLock(0));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(config.path().string()));
    environment.insert("QT_PLUGIN_PATH", TESSELLOR_EXIT_CHOOSER_PLUGINS);
    environment.insert("QT_QPA_GENERIC_PLUGINS", "exitchooser");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(TESSELLOR_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted());
    // The first checker tick comes a second after start and the exit soon after; a program
    // that hangs on its checker thread is killed here.
    const bool ended = program.waitForFinished(15000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    const std::string errors = program.readAllStandardError().toStdString();
    ASSERT_TRUE(ended) << "the program did not end after File > Exit\n" << errors;
    EXPECT_NE(errors.find("exit chooser: File > Exit"), std::string::npos) << errors;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors;
    EXPECT_EQ(program.exitCode(), 0) << errors;

    // The check waited on this key's lock and wrote nothing; the lock is still ours.
    EXPECT_TRUE(holder.isLocked());
    EXPECT_EQ(platform::SettingsStore(folder, key).readText("InstalledVersion"), std::nullopt);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{key + ".ini", key + ".ini.lock"}));
}

}  // namespace
}  // namespace tessellor::service
