// The platform facilities behind the check's request fields.
#include "platform/system_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLocale>
#include <fstream>

#include "support/temp_dir.h"

namespace tessellor::platform {
namespace {

using tessellor::testing::TempDir;

TEST(MachineId, IsAKeyedHashOfTheMachineIdWrittenLikeAGuid) {
    const TempDir folder;
    const auto file = folder.path() / "machine-id";
    std::ofstream(file) << "4c4c4544004b4d10804bb2c04f4e3132\n";
    const std::string id = machineIdFromFile(file);
    EXPECT_THAT(id, ::testing::MatchesRegex(
                        "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
    EXPECT_EQ(id.find("4c4c4544"), std::string::npos);
    EXPECT_EQ(machineIdFromFile(file), id);

    std::ofstream(file) << "4c4c4544004b4d10804bb2c04f4e3133\n";
    EXPECT_NE(machineIdFromFile(file), id);

    std::ofstream(file) << "\n";
    EXPECT_EQ(machineIdFromFile(file), "");
    EXPECT_EQ(machineIdFromFile(folder.path() / "missing"), "");
}

TEST(LocaleName, IsLanguageDashCountryOrXx) {
    EXPECT_EQ(localeName(QLocale(QLocale::English, QLocale::UnitedStates)), "en-US");
    EXPECT_EQ(localeName(QLocale(QLocale::Turkish, QLocale::Turkey)), "tr-TR");
    EXPECT_EQ(localeName(QLocale(QStringLiteral("pt_BR"))), "pt-BR");
    EXPECT_EQ(localeName(QLocale::c()), "xx");
    EXPECT_THAT(LocaleName2(), ::testing::MatchesRegex("xx|[a-z]+-[A-Z0-9]+"));
}

TEST(OsVersionText, FormatsNameVersionBuildAndEdition) {
    EXPECT_EQ(formatOsVersionText({"Debian GNU/Linux 12 (bookworm)", 6, 1, 0, 0, true}),
              "Debian GNU/Linux 12 (bookworm) (Version 6.1, Build 0, 64-bit Edition)");
    EXPECT_EQ(formatOsVersionText({"Windows 7", 6, 1, 7601, 1, false}),
              "Windows 7 Service Pack 1 (Version 6.1, Build 7601, 32-bit Edition)");
    EXPECT_THAT(OsVersionText(),
                ::testing::MatchesRegex(
                    ".+ \\(Version [0-9]+\\.[0-9]+, Build [0-9]+, (64|32)-bit Edition\\)"));
}

TEST(OsVersionText, ReadsTheReleaseNameAndKernelNumbers) {
    EXPECT_EQ(osReleaseName(
                  "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(osReleaseName("NAME='Arch Linux'\nID=arch\n"), "Arch Linux");
    EXPECT_EQ(osReleaseName("PRETTY_NAME=Plain\n"), "Plain");
    EXPECT_EQ(osReleaseName("PRETTY_NAME=\"Say \\\"hi\\\"\"\n"), "Say \"hi\"");
    EXPECT_EQ(osReleaseName("ID=x\n"), "");

    struct Case {
        std::string release;
        int major, minor, build;
    };
    const Case cases[] = {{"6.1.0-18-amd64", 6, 1, 0},
                          {"5.15.133.1-microsoft-standard-WSL2", 5, 15, 133},
                          {"6.8", 6, 8, 0},
                          {"weird", 0, 0, 0}};
    for (const Case& c : cases) {
        const OsVersion version = kernelVersionNumbers(c.release);
        EXPECT_EQ(std::tie(version.major, version.minor, version.build),
                  std::tie(c.major, c.minor, c.build))
            << c.release;
    }
}

}  // namespace
}  // namespace tessellor::platform
