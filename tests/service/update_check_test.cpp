#include "service/update_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLockFile>
#include <QProcess>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "base/error.h"
#include "loopback_servers.h"
#include "platform/settings_store.h"
#include "service/address_scrambler.h"
#include "service/post_form.h"
#include "support/temp_dir.h"

namespace tessellor::service {
namespace {

using tessellor::testing::TempDir;

constexpr char kTitle[] = "Quorbel - Tessellor";
constexpr char kVersion[] = "1.4";
constexpr char kToday[] = "01/03/2024";
constexpr char kDownload[] = "https://www.example.com/get/tessellor-2.0.exe";

std::string checkReply(const std::string& version,
                       const std::string& urlLine = "<url>" + std::string(kDownload) + "</url>",
                       const std::string& result = "1", const std::string& important = "") {
    return "<version>" + version + "</version>\r\n" + urlLine + "\r\n<note>x</note>\r\n<result>" +
           result + "</result>\r\n\r\n<important>" + important + "</important>\r\n\r\n";
}

using Values = std::map<std::string, std::string>;
// Expected stored values: text, or nullopt for a value that must be missing.
using ExpectedValues = std::map<std::string, std::optional<std::string>>;

// A service that answers from a script, and records what it was sent.
struct FakeService {
    std::string reply;
    bool httpsFails = false;
    bool httpFails = false;
    std::vector<std::string> urls;
    std::vector<std::vector<std::string>> requests;
    std::vector<std::string> notices;
    bool doneDuringNotice = false;
};

class UpdateCheckTest : public ::testing::Test {
protected:
    std::string key() const { return settingsKeyName(kTitle); }

    void store(const Values& values) {
        platform::SettingsStore settings(m_folder.path(), key());
        for (const auto& [name, value] : values)
            settings.writeText(name, value);
    }

    std::optional<std::string> stored(const std::string& name) {
        return platform::SettingsStore(m_folder.path(), key()).readText(name);
    }

    CheckEnvironment environment(FakeService& service, CheckState& state) {
        CheckEnvironment env;
        env.appTitle = kTitle;
        env.appVersion = kVersion;
        env.settingsFolder = m_folder.path();
        env.serviceAddress = "service.test/php/check2.php";
        env.today = [this] { return m_today; };
        env.machineId = [] { return std::string("0f8c2d3e-guid"); };
        env.localeName = [] { return std::string("en-US"); };
        env.osVersionText = [] {
            return std::string("Debian (Version 6.1, Build 0, 64-bit Edition)");
        };
        env.post = [&service](const std::string& url, const std::vector<std::string>& fields,
                              int connectMs, int responseMs) -> std::string {
            EXPECT_EQ(connectMs, 10000);
            EXPECT_EQ(responseMs, 10000);
            service.urls.push_back(url);
            service.requests.push_back(fields);
            const bool https = url.rfind("https://", 0) == 0;
            if (https ? service.httpsFails : service.httpFails)
                throw base::Error(std::string(https ? "secure" : "plain") + " refused");
            return service.reply;
        };
        env.showNotice = [&service, &state](const std::string& text) {
            service.notices.push_back(text);
            service.doneDuringNotice = state.isDone();
        };
        return env;
    }

    void run(FakeService& service, CheckState& state) {
        TChecker checker(environment(service, state), state);
        checker.Execute();
    }

    TempDir m_folder;
    std::string m_today = kToday;
};

struct DecisionCase {
    std::string name = {};
    Values before = {};
    std::string reply = checkReply("2.0");
    bool httpsFails = false;
    bool httpFails = false;
    // Expectations
    bool asked = true;
    bool updateAvailable = true;
    ExpectedValues after = {};
    std::string log = {};
};

std::ostream& operator<<(std::ostream& out, const DecisionCase& c) {
    return out << c.name;
}

class CheckDecisionTest : public UpdateCheckTest,
                          public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(CheckDecisionTest, AsksCountsAndDecides) {
    const DecisionCase& c = GetParam();
    store(c.before);
    FakeService service;
    service.reply = c.reply;
    service.httpsFails = c.httpsFails;
    service.httpFails = c.httpFails;
    CheckState state;
    run(service, state);

    EXPECT_TRUE(state.isDone());
    EXPECT_EQ(!service.urls.empty(), c.asked);
    EXPECT_EQ(state.UpdateAvailable, c.updateAvailable);
    EXPECT_EQ(state.CheckErrorLog, c.log);
    EXPECT_EQ(state.CheckFailed, !c.log.empty());
    EXPECT_EQ(stored("InstalledVersion"), kVersion);
    for (const auto& [name, value] : c.after)
        EXPECT_EQ(stored(name), value) << name;
}

const std::string kObscuredDownload = obscureAddress(kDownload);
const ExpectedValues kReadAndCounted = {{"LastUpdateCheck", kToday},
                                        {"LastUpdateCheckCount", "1"},
                                        {"CurrentVersion", "2.0"},
                                        {"CurrentURL", kObscuredDownload}};
const ExpectedValues kNotRead = {{"CurrentVersion", std::nullopt}, {"CurrentURL", std::nullopt}};

INSTANTIATE_TEST_SUITE_P(
    Schedule, CheckDecisionTest,
    ::testing::Values(
        DecisionCase{.name = "first run",
                     .after = {{"LastUpdateCheck", kToday},
                               {"LastUpdateCheckCount", "1"},
                               {"CurrentVersion", "2.0"},
                               {"CurrentURL", kObscuredDownload},
                               {"ShowUpdate", std::nullopt}}},
        DecisionCase{.name = "third start of the day",
                     .before = {{"LastUpdateCheck", kToday}, {"LastUpdateCheckCount", "2"}},
                     .after = {{"LastUpdateCheckCount", "3"}}},
        DecisionCase{.name = "fourth start of the day",
                     .before = {{"LastUpdateCheck", kToday}, {"LastUpdateCheckCount", "3"}},
                     .updateAvailable = false,
                     .after = {{"LastUpdateCheckCount", "4"},
                               {"CurrentVersion", "2.0"},
                               {"CurrentURL", kObscuredDownload}}},
        DecisionCase{.name = "fifth start of the day",
                     .before = {{"LastUpdateCheck", kToday}, {"LastUpdateCheckCount", "4"}},
                     .updateAvailable = false,
                     .after = {{"LastUpdateCheckCount", "5"}, {"CurrentVersion", "2.0"}}},
        DecisionCase{.name = "sixth start of the day",
                     .before = {{"LastUpdateCheck", kToday}, {"LastUpdateCheckCount", "5"}},
                     .asked = false,
                     .updateAvailable = false,
                     .after = {{"LastUpdateCheckCount", "5"}, {"CurrentVersion", std::nullopt}}},
        DecisionCase{.name = "new day",
                     .before = {{"LastUpdateCheck", "29/02/2024"}, {"LastUpdateCheckCount", "5"}},
                     .after = kReadAndCounted},
        DecisionCase{.name = "changed date format",
                     .before = {{"LastUpdateCheck", "2024-03-01"}, {"LastUpdateCheckCount", "5"}},
                     .after = kReadAndCounted},
        DecisionCase{.name = "count not a number",
                     .before = {{"LastUpdateCheck", kToday}, {"LastUpdateCheckCount", "five"}},
                     .after = {{"LastUpdateCheckCount", "1"}}},
        DecisionCase{.name = "notifications off",
                     .before = {{"ShowUpdate", "0"},
                                {"LastUpdateCheck", "29/02/2024"},
                                {"LastUpdateCheckCount", "2"}},
                     .asked = false,
                     .updateAvailable = false,
                     .after = {{"LastUpdateCheck", "29/02/2024"},
                               {"LastUpdateCheckCount", "2"},
                               {"CurrentVersion", std::nullopt}}},
        DecisionCase{.name = "ShowUpdate 2",
                     .before = {{"ShowUpdate", "2"}},
                     .updateAvailable = false,
                     .after = kReadAndCounted},
        DecisionCase{.name = "ShowUpdate not a number", .before = {{"ShowUpdate", "on"}}}));

INSTANTIATE_TEST_SUITE_P(
    Replies, CheckDecisionTest,
    ::testing::Values(
        DecisionCase{.name = "same version",
                     .reply = checkReply(kVersion),
                     .updateAvailable = false,
                     .after = {{"CurrentVersion", kVersion}}},
        DecisionCase{.name = "lower version", .reply = checkReply("1.0")},
        DecisionCase{.name = "leading spaces", .reply = checkReply(" 2.0")},
        DecisionCase{.name = "version with a letter",
                     .reply = checkReply("2.0a"),
                     .updateAvailable = false,
                     .after = {{"CurrentVersion", "2.0a"}}},
        DecisionCase{.name = "version with a space inside",
                     .reply = checkReply("2. 0"),
                     .updateAvailable = false},
        DecisionCase{.name = "empty version",
                     .reply = checkReply(""),
                     .updateAvailable = false,
                     .after = {{"CurrentVersion", ""}, {"CurrentURL", kObscuredDownload}}},
        DecisionCase{.name = "result 0", .reply = checkReply("2.0", "<url>x</url>", "0")},
        DecisionCase{.name = "result 2",
                     .reply = checkReply("2.0", "<url>x</url>", "2"),
                     .updateAvailable = false,
                     .after = kNotRead,
                     .log = "INVALIDSERVERRESPONSE"},
        DecisionCase{.name = "three lines",
                     .reply = "<version>2.0</version>\r\n<url>x</url>\r\n\r\n",
                     .updateAvailable = false,
                     .after = {{"LastUpdateCheckCount", "1"}, {"CurrentVersion", std::nullopt}},
                     .log = "INVALIDSERVERRESPONSE"},
        DecisionCase{
            .name = "ERROR line",
            .reply = "ERROR: unknown product\r\n<url>x</url>\r\n\r\n<result>1</result>\r\n",
            .updateAvailable = false,
            .after = kNotRead,
            .log = "INVALIDSERVERRESPONSE"},
        DecisionCase{.name = "line 2 not a url",
                     .reply = checkReply("2.0", "<link>x</link>"),
                     .after = {{"CurrentURL", ""}}},
        DecisionCase{
            .name = "https fails, http answers", .httpsFails = true, .after = kReadAndCounted},
        DecisionCase{.name = "both fail",
                     .httpsFails = true,
                     .httpFails = true,
                     .updateAvailable = false,
                     .after = {{"LastUpdateCheckCount", "1"},
                               {"CurrentVersion", std::nullopt},
                               {"CurrentURL", std::nullopt}},
                     .log = "HTTPS Response:\rsecure refused\r\rHTTP Response:\rplain refused"}));

TEST_F(UpdateCheckTest, SendsTheCheckFieldsInOrder) {
    FakeService service;
    service.reply = checkReply("2.0");
    CheckState state;
    run(service, state);
    EXPECT_EQ(service.urls, std::vector<std::string>{"https://service.test/php/check2.php"});
    const std::vector<std::string> fields = {
        "cmd=check",   "appname=Quorbel - Tessellor",
        "version=1.4", "os=Debian (Version 6.1, Build 0, 64-bit Edition)",
        "local=en-US", "guid=0f8c2d3e-guid"};
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(service.requests[0], fields);
    EXPECT_EQ(state.NewVersion, "2.0");
    EXPECT_EQ(state.CurrentURL, kDownload);
    EXPECT_EQ(state.ShowUpdate, 1);
}

TEST_F(UpdateCheckTest, AnEarlyProblemKeepsAnHttpsReplyUnread) {
    FakeService service;
    service.reply = checkReply("2.0");
    CheckState state;
    CheckEnvironment env = environment(service, state);
    env.machineId = []() -> std::string { throw base::Error("unreadable"); };
    env.localeName = []() -> std::string { throw base::Error("no locale"); };
    TChecker(env, state).Execute();
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_THAT(service.requests[0],
                ::testing::Not(::testing::Contains(::testing::StartsWith("local="))));
    EXPECT_EQ(service.requests[0].back(), "guid=");
    EXPECT_EQ(state.CheckErrorLog, "Error: GUID generate problem!\r\rError: LocaleName2 problem!");
    EXPECT_FALSE(state.UpdateAvailable);
    EXPECT_EQ(stored("CurrentVersion"), std::nullopt);

    // After a failed https attempt, an http reply clears those entries and is read.
    FakeService fallback;
    fallback.reply = checkReply("2.0");
    fallback.httpsFails = true;
    CheckState second;
    CheckEnvironment env2 = environment(fallback, second);
    env2.machineId = env.machineId;
    TChecker(env2, second).Execute();
    EXPECT_EQ(second.CheckErrorLog, "");
    EXPECT_TRUE(second.UpdateAvailable);
}

TEST_F(UpdateCheckTest, FiveRequestsADayAndPopupsOnTheFirstThree) {
    std::vector<bool> asked;
    std::vector<bool> popups;
    for (int start = 1; start <= 7; ++start) {
        FakeService service;
        service.reply = checkReply("2.0");
        CheckState state;
        run(service, state);
        asked.push_back(!service.urls.empty());
        popups.push_back(state.UpdateAvailable);
    }
    EXPECT_EQ(asked, (std::vector<bool>{true, true, true, true, true, false, false}));
    EXPECT_EQ(popups, (std::vector<bool>{true, true, true, false, false, false, false}));
    EXPECT_EQ(stored("LastUpdateCheckCount"), "5");

    m_today = "02/03/2024";
    FakeService service;
    service.reply = checkReply("2.0");
    CheckState state;
    run(service, state);
    EXPECT_TRUE(state.UpdateAvailable);
    EXPECT_EQ(stored("LastUpdateCheckCount"), "1");
}

TEST_F(UpdateCheckTest, TheStoredAddressIsReadAtStart) {
    struct Case {
        std::string stored;
        std::string address;
    };
    const Case cases[] = {{obscureAddress("http://old.example/"), "http://old.example/"},
                          {"not scrambled", ""},
                          {"", ""}};
    for (const Case& c : cases) {
        store({{"ShowUpdate", "0"}, {"CurrentURL", c.stored}});
        FakeService service;
        CheckState state;
        run(service, state);
        EXPECT_EQ(state.CurrentURL, c.address) << c.stored;
        EXPECT_EQ(state.ShowUpdate, 0);
        EXPECT_TRUE(state.isDone());
    }
}

TEST_F(UpdateCheckTest, TheNoticeComesBeforeCheckDone) {
    struct Case {
        std::string reply;
        std::vector<std::string> notices;
    };
    const Case cases[] = {
        {checkReply("2.0", "<url>x</url>", "1", "Please update now"), {"Please update now"}},
        {checkReply("2.0", "<url>x</url>", "1", " \t "), {}},
        {"<version>2.0</version>\r\n<url>x</url>\r\n\r\n<result>1</result>", {}},
    };
    for (const Case& c : cases) {
        FakeService service;
        service.reply = c.reply;
        CheckState state;
        run(service, state);
        EXPECT_EQ(service.notices, c.notices);
        EXPECT_FALSE(service.doneDuringNotice);
        EXPECT_TRUE(state.isDone());
    }
}

TEST_F(UpdateCheckTest, AStoreThatCannotOpenIsLoggedAndTheRunGoesOn) {
    const std::filesystem::path blocker = m_folder.path() / "file";
    std::ofstream(blocker) << "x";
    FakeService service;
    service.reply = checkReply("2.0");
    CheckState state;
    CheckEnvironment env = environment(service, state);
    env.settingsFolder = blocker;
    TChecker(env, state).Execute();
    EXPECT_TRUE(state.isDone());
    EXPECT_EQ(service.urls.size(), 1u);
    EXPECT_EQ(state.ShowUpdate, 1);
    EXPECT_EQ(state.CheckErrorLog, "Error: Registry open problem!");
    EXPECT_FALSE(state.UpdateAvailable);
}

// Another program holding the settings lock: the run gives up after the store's wait, as a
// quiet failure, before it asks anything.
TEST_F(UpdateCheckTest, ASettingsLockThatCannotBeHadEndsTheRunQuietly) {
    store({{"CurrentURL", obscureAddress("http://old.example/")}});
    const std::filesystem::path file = m_folder.path() / (key() + ".ini");
    QLockFile holder(QString::fromStdString(file.string() + ".lock"));
    ASSERT_TRUE(holder.tryLock(0));
    FakeService service;
    service.reply = checkReply("2.0");
    CheckState state;
    run(service, state);

    EXPECT_TRUE(state.isDone());
    EXPECT_TRUE(service.urls.empty());
    EXPECT_TRUE(service.notices.empty());
    EXPECT_FALSE(state.UpdateAvailable);
    EXPECT_THAT(state.CheckErrorLog,
                ::testing::StartsWith("SettingsLockError Error:\rThe setting InstalledVersion "
                                      "cannot be written: "));
    // Read before the lock was needed: the menu keeps its tick and the address is known.
    EXPECT_EQ(state.ShowUpdate, 1);
    EXPECT_EQ(state.CurrentURL, "http://old.example/");
    EXPECT_EQ(stored("InstalledVersion"), std::nullopt);
}

TEST_F(UpdateCheckTest, ACorruptSettingsFileIsReadAsEmptyAndReplaced) {
    const std::filesystem::path file = m_folder.path() / (key() + ".ini");
    std::ofstream(file, std::ios::binary) << "\x89PNG\r\n\x1a\n[Settings\nShowUpdate=0\n";
    FakeService service;
    service.reply = checkReply("2.0");
    CheckState state;
    run(service, state);

    EXPECT_EQ(state.CheckErrorLog, "");
    EXPECT_EQ(service.urls.size(), 1u);
    EXPECT_TRUE(state.UpdateAvailable);
    EXPECT_EQ(stored("InstalledVersion"), kVersion);
    EXPECT_EQ(stored("LastUpdateCheckCount"), "1");
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_THAT(content.str(), ::testing::StartsWith("[Settings]\n"));
    EXPECT_EQ(content.str().find("PNG"), std::string::npos);
}

// Copies of the program started together, each a process of its own running the check: every
// check is counted once, and no more than five a day ask.
TEST_F(UpdateCheckTest, CopiesStartedTogetherEachCountTheirCheck) {
    int argc = 1;
    char name[] = "update_check_test";
    char* argv[] = {name};
    const QCoreApplication application(argc, argv);
    struct Case {
        int copies;
        int asked;
    };
    for (const Case c : {Case{3, 3}, Case{8, 5}}) {
        SCOPED_TRACE(c.copies);
        const std::filesystem::path folder = m_folder.path() / std::to_string(c.copies);
        std::vector<std::unique_ptr<QProcess>> copies;
        for (int i = 0; i < c.copies; ++i) {
            auto copy = std::make_unique<QProcess>();
            copy->start(TESSELLOR_UPDATE_CHECK_COPY, {QString::fromStdString(folder.string())});
            ASSERT_TRUE(copy->waitForStarted());
            copies.push_back(std::move(copy));
        }
        // All are loaded and waiting; now let them go together.
        for (const auto& copy : copies)
            copy->write("go\n");
        for (const auto& copy : copies)
            copy->waitForBytesWritten();
        int asked = 0;
        for (const auto& copy : copies) {
            ASSERT_TRUE(copy->waitForFinished(60000));
            EXPECT_EQ(copy->exitStatus(), QProcess::NormalExit);
            EXPECT_TRUE(copy->exitCode() == 0 || copy->exitCode() == 3)
                << copy->exitCode() << " " << copy->readAllStandardError().toStdString();
            asked += copy->exitCode() == 0;
        }
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(platform::SettingsStore(folder, key()).readText("LastUpdateCheckCount"),
                  std::to_string(c.asked));
    }
}

TEST(CheckErrorLog, KeepsNonBlankEntriesSeparatedByTwoCarriageReturns) {
    CheckState state;
    state.AddCheckError(" \t\r\n");
    EXPECT_FALSE(state.CheckFailed);
    state.AddCheckError(" first ");
    state.AddCheckError("second");
    EXPECT_TRUE(state.CheckFailed);
    EXPECT_EQ(state.CheckErrorLog, " first \r\rsecond");
    state.ResetCheckErrors();
    EXPECT_FALSE(state.CheckFailed);
    EXPECT_EQ(state.CheckErrorLog, "");
}

// Real exchanges with hostile loopback servers (every https attempt also meets a server that
// speaks no TLS): the run ends, sets CheckDone, stores no offered version and shows nothing.
TEST_F(UpdateCheckTest, HostileServersLeaveTheCheckSilentAndDone) {
    const test::LoopbackServers servers;
    const test::SilentListener silent;
    const std::string addresses[] = {
        "127.0.0.1:1/php/check2.php",
        "127.0.0.1:" + std::to_string(silent.port()) + "/php/check2.php",
        servers.httpAddress("/trickle/200"),
        servers.httpAddress("/stream/104857600"),
        servers.httpAddress("/malformed"),
    };
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        FakeService service;
        CheckState state;
        CheckEnvironment env = environment(service, state);
        env.serviceAddress = address;
        // PostForm itself, with time-outs short enough for a test.
        env.post = [](const std::string& url, const std::vector<std::string>& fields, int, int) {
            return PostForm(url, fields, 500, 500);
        };
        TChecker(env, state).Execute();
        EXPECT_TRUE(state.isDone());
        EXPECT_TRUE(state.CheckFailed);
        EXPECT_FALSE(state.UpdateAvailable);
        EXPECT_EQ(state.NewVersion, "");
        EXPECT_TRUE(service.notices.empty());
        EXPECT_EQ(stored("CurrentVersion"), std::nullopt);
    }
}

}  // namespace
}  // namespace tessellor::service
