// The per-key settings store: its files against QSettings, bad files, and its bounded lock.
#include "platform/settings_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLockFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cctype>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/error.h"
#include "support/temp_dir.h"

namespace tessellor::platform {
namespace {

using tessellor::testing::TempDir;
using ::testing::HasSubstr;

std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

QString qPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

QString qName(std::size_t i) {
    return QStringLiteral("Settings/Value") + QString::number(i);
}

std::string name(std::size_t i) {
    return "Value" + std::to_string(i);
}

// Texts that need the ini dialect's quoting and escaping, or that look like its typed values.
const std::vector<std::string> kTexts = {
    "1",
    "01/03/2024",
    "",
    "a, b",
    ",",
    "x,",
    " spaced ",
    "\t lead",
    "trail \t",
    "semi;colon=eq",
    "\"",
    "quote\" and back\\slash",
    "tab\tcr\rlf\nend",
    "\x01"
    "af\x1f"
    "9",
    std::string("nul\0"
                "7",
                5),
    "\xC3\xA7 @x \xE4\xB8\xAD",
    "@at",
    "@@two",
    "@Invalid()",
    "@ByteArray(x)",
    "@String(x)",
    "(paren)",
    "\x7f",
};

TEST(SettingsStore, KeepsTextValuesInTheSettingsSectionOfOneFilePerKey) {
    const TempDir folder;
    const auto keyFolder = folder.path() / "nested" / "ServiceModules";
    {
        SettingsStore store(keyFolder, "ABC");
        EXPECT_EQ(store.readText("Missing"), std::nullopt);
        for (std::size_t i = 0; i < kTexts.size(); ++i)
            store.writeText(name(i), kTexts[i]);
    }
    const SettingsStore reopened(keyFolder, "ABC");
    for (std::size_t i = 0; i < kTexts.size(); ++i)
        EXPECT_EQ(reopened.readText(name(i)), kTexts[i]) << i;

    EXPECT_EQ(reopened.file(), keyFolder / "ABC.ini");
    const std::string content = contentOf(keyFolder / "ABC.ini");
    EXPECT_THAT(content, ::testing::StartsWith("[Settings]\n"));
    EXPECT_THAT(content, HasSubstr("\nValue0=1\n"));
}

// The files stay those of QSettings: each reads what the other wrote.
TEST(SettingsStore, ReadsAndWritesWhatQSettingsDoes) {
    const TempDir folder;
    {
        SettingsStore ours(folder.path(), "Ours");
        for (std::size_t i = 0; i < kTexts.size(); ++i)
            ours.writeText(name(i), kTexts[i]);
    }
    const QSettings readBack(qPath(folder.path() / "Ours.ini"), QSettings::IniFormat);
    EXPECT_EQ(readBack.status(), QSettings::NoError);
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
        const QVariant value = readBack.value(qName(i));
        EXPECT_EQ(value.typeId(), QMetaType::QString) << i;
        EXPECT_EQ(value.toString().toStdString(), kTexts[i]) << i;
    }

    {
        QSettings theirs(qPath(folder.path() / "Theirs.ini"), QSettings::IniFormat);
        for (std::size_t i = 0; i < kTexts.size(); ++i)
            theirs.setValue(qName(i), QString::fromStdString(kTexts[i]));
        theirs.setValue("Settings/List", QStringList{"a", "b"});
        theirs.setValue("Settings/Bytes", QByteArray("x"));
        theirs.setValue("Settings/Number", 5);
        theirs.setValue("Settings/Nothing", QVariant());
        theirs.setValue("Other/Kept", "yes");
        theirs.sync();
        ASSERT_EQ(theirs.status(), QSettings::NoError);
    }
    SettingsStore store(folder.path(), "Theirs");
    for (std::size_t i = 0; i < kTexts.size(); ++i)
        EXPECT_EQ(store.readText(name(i)), kTexts[i]) << i;
    EXPECT_THROW(store.readText("List"), base::Error);
    EXPECT_THROW(store.readText("Bytes"), base::Error);
    EXPECT_EQ(store.readText("Number"), "5");
    EXPECT_EQ(store.readText("Nothing"), std::nullopt);

    // A write keeps every value it did not change, typed ones and other sections too.
    store.writeText("Value0", "changed");
    const QSettings after(qPath(folder.path() / "Theirs.ini"), QSettings::IniFormat);
    EXPECT_EQ(after.status(), QSettings::NoError);
    EXPECT_EQ(after.value("Settings/Value0").toString(), "changed");
    EXPECT_EQ(after.value(qName(1)).toString().toStdString(), kTexts[1]);
    EXPECT_EQ(after.value("Settings/List").toStringList(), (QStringList{"a", "b"}));
    EXPECT_EQ(after.value("Settings/Bytes").toByteArray(), QByteArray("x"));
    EXPECT_EQ(after.value("Other/Kept").toString(), "yes");
}

TEST(SettingsStore, FollowsTheUserConfigurationFolder) {
    const TempDir folder;
    setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    EXPECT_EQ(SettingsStore::defaultFolder(), folder.path() / "ServiceModules");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsStore, AFolderThatCannotBeMadeFailsToOpen) {
    const TempDir folder;
    std::ofstream(folder.path() / "file") << "x";
    EXPECT_THROW(SettingsStore store(folder.path() / "file", "ABC"), base::Error);
    EXPECT_THROW(SettingsStore store(folder.path() / "file" / "below", "ABC"), base::Error);
}

struct BadFile {
    std::string name;
    std::string content;
};

std::ostream& operator<<(std::ostream& out, const BadFile& c) {
    return out << c.name;
}

class BadSettingsFileTest : public ::testing::TestWithParam<BadFile> {};

// A file that is not ini reads as empty, and the next write replaces it whole: no false error,
// none of the junk kept.
TEST_P(BadSettingsFileTest, ReadsAsEmptyAndTheNextWriteReplacesIt) {
    const TempDir folder;
    const auto file = folder.path() / "K.ini";
    std::ofstream(file, std::ios::binary) << GetParam().content;
    SettingsStore store(folder.path(), "K");
    EXPECT_EQ(store.readText("ShowUpdate"), std::nullopt);

    EXPECT_NO_THROW(store.writeText("ShowUpdate", "1"));
    EXPECT_EQ(contentOf(file), "[Settings]\nShowUpdate=1\n");
    EXPECT_EQ(store.readText("ShowUpdate"), "1");
    const QSettings check(qPath(file), QSettings::IniFormat);
    EXPECT_EQ(check.status(), QSettings::NoError);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadSettingsFileTest,
    ::testing::Values(
        BadFile{"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe=\x01", 21)},
        BadFile{"unclosed section", "[Settings\nShowUpdate=0\n"},
        BadFile{"line without equals", "[Settings]\nShowUpdate=0\nnot a setting\n"},
        BadFile{"larger than a key ever is",
                "[Settings]\nShowUpdate=0\n;" + std::string(2 * 1024 * 1024, 'x') + "\n"}),
    [](const ::testing::TestParamInfo<BadFile>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(SettingsStore, APipeInTheFilesPlaceReadsAsEmptyWithoutWaiting) {
    const TempDir folder;
    SettingsStore store(folder.path(), "K");
    ASSERT_EQ(::mkfifo(store.file().c_str(), 0600), 0);
    EXPECT_EQ(store.readText("ShowUpdate"), std::nullopt);
    store.writeText("ShowUpdate", "0");
    EXPECT_TRUE(std::filesystem::is_regular_file(store.file()));
    EXPECT_EQ(store.readText("ShowUpdate"), "0");
}

TEST(SettingsStore, AWriteThatFailsSaysSoAndLeavesNoTrace) {
    const TempDir folder;
    SettingsStore store(folder.path(), "K");
    std::filesystem::create_directory(store.file());
    try {
        store.writeText("ShowUpdate", "1");
        ADD_FAILURE() << "the write did not fail";
    } catch (const SettingsLockError& error) {
        ADD_FAILURE() << error.what();
    } catch (const base::Error& error) {
        EXPECT_THAT(error.what(), HasSubstr("The setting ShowUpdate cannot be written to " +
                                            store.file().string()));
    }
    // Nothing is left beside it: no temporary file, no lock.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"K.ini"});
}

struct LockCase {
    std::string name;
    bool abandon = false;
    bool lockIsFolder = false;
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const LockCase& c) {
    return out << c.name;
}

class SettingsLockTest : public ::testing::TestWithParam<LockCase> {};

// A lock that cannot be had ends the write within SettingsStore::kLockWait (the ctest time-out
// guards a hang), changes nothing, and leaves reads alone.
TEST_P(SettingsLockTest, AWriteGivesUpAndTheFileStaysAsItWas) {
    const LockCase& c = GetParam();
    const TempDir folder;
    bool abandonAsked = false;
    SettingsStore store(folder.path(), "K", [&abandonAsked, &c] {
        abandonAsked = true;
        return c.abandon;
    });
    store.writeText("ShowUpdate", "1");
    const std::string before = contentOf(store.file());

    const QString lockPath = qPath(store.file()) + ".lock";
    QLockFile holder(lockPath);
    if (c.lockIsFolder)
        std::filesystem::create_directory(lockPath.toStdString());
    else
        ASSERT_TRUE(holder.tryLock(0));

    try {
        store.writeText("ShowUpdate", "0");
        ADD_FAILURE() << "the write did not give up";
    } catch (const SettingsLockError& error) {
        EXPECT_THAT(error.what(), HasSubstr("The setting ShowUpdate cannot be written: "));
        EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
    EXPECT_THROW(store.update([](SettingsValues& values) { values.setText("ShowUpdate", "0"); }),
                 SettingsLockError);
    EXPECT_TRUE(abandonAsked);
    EXPECT_EQ(store.readText("ShowUpdate"), "1");
    EXPECT_EQ(contentOf(store.file()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, SettingsLockTest,
    ::testing::Values(LockCase{"held", false, false, ".ini.lock is held by another program."},
                      LockCase{"abandoned", true, false, ".ini.lock was abandoned."},
                      LockCase{"not a file", false, true, ".ini.lock"}),
    [](const ::testing::TestParamInfo<LockCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(SettingsStore, TheLockOfACopyThatDiedIsTakenOver) {
    const TempDir folder;
    SettingsStore store(folder.path(), "K");
    const QString lockPath = qPath(store.file()) + ".lock";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QLockFile lock(lockPath);
        ::_exit(lock.tryLock(0) ? 0 : 1);  // dies holding it: the lock file stays
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(std::filesystem::exists(lockPath.toStdString()));

    store.writeText("ShowUpdate", "1");
    EXPECT_EQ(store.readText("ShowUpdate"), "1");
    EXPECT_FALSE(std::filesystem::exists(lockPath.toStdString()));
}

// Read, change and write under the lock: stores of their own on several threads lose no update.
TEST(SettingsStore, UpdatesFromSeveralStoresAtOnceAllCount) {
    const TempDir folder;
    constexpr int kThreads = 4;
    constexpr int kUpdates = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&folder, &failures] {
            SettingsStore store(folder.path(), "K");
            for (int i = 0; i < kUpdates; ++i) {
                try {
                    store.update([](SettingsValues& values) {
                        const int count = std::stoi(values.text("Count").value_or("0"));
                        values.setText("Count", std::to_string(count + 1));
                    });
                } catch (const base::Error&) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(SettingsStore(folder.path(), "K").readText("Count"),
              std::to_string(kThreads * kUpdates));
}

TEST(SettingsStore, AnUpdateThatThrowsWritesNothing) {
    const TempDir folder;
    SettingsStore store(folder.path(), "K");
    store.writeText("Count", "1");
    EXPECT_THROW(store.update([](SettingsValues& values) {
        values.setText("Count", "2");
        throw base::Error("changed my mind");
    }),
                 base::Error);
    EXPECT_EQ(store.readText("Count"), "1");
}

}  // namespace
}  // namespace tessellor::platform
