/*
 * Checks how version details are read from an executable and turned into the text the program
 * shows. Most of the fixture's tests build a small ELF file whose version section holds a block
 * made by contentWith(), then read it back with ReadEXEVersionData() or readFileVersionMS(); one
 * reads the running test program itself. The remaining tests need no file and check the version
 * format and the help address.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app_info.h"
#include "app/versioninfo.h"
#include "platform/version_resource.h"
#include "support/elf_file_writer.h"

namespace tessellor::app {
namespace {

using platform::VersionBlockContent;
namespace fs = std::filesystem;

class VersionInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so tests do not find each other's files; TearDown()
        // removes the folder with all it holds.
        m_dir = fs::temp_directory_path() /
                ("tessellor-version-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Writes the block as a section of its own beside a little code. The file name is fixed, so a
    // second call within one test would replace the first file.
    fs::path executableWith(const VersionBlockContent& content) {
        const fs::path file = m_dir / "program";
        testing::writeElfFile(
            file, {{".text", {0x90, 0x90, 0xC3}},
                   {platform::kVersionSectionName, platform::buildVersionBlock(content)}});
        return file;
    }

    fs::path m_dir;
};

VersionBlockContent contentWith(std::vector<platform::VersionStringTable> tables,
                                std::vector<std::pair<std::uint16_t, std::uint16_t>> translations) {
    VersionBlockContent content;
    // Each number packs two 16-bit parts: 0x0002000A is 2 and 10, 0x00030007 is 3 and 7, so file
    // and product version are both 2.10.3.7.
    content.fixed = {0x0002000A, 0x00030007, 0x0002000A, 0x00030007};
    content.stringTables = std::move(tables);
    content.translations = std::move(translations);
    return content;
}

TEST_F(VersionInfoTest, ReadsThisBuildsBlockFromTheRunningExecutable) {
    // On Linux this link leads to the running program, so the test binary must itself be built
    // with the version block.
    const TEXEVersionData data = ReadEXEVersionData("/proc/self/exe");
    EXPECT_EQ(data.CompanyName, "QUORBEL");
    EXPECT_EQ(data.FileDescription, "Tessellor");
    EXPECT_EQ(data.FileVersion, "1.4.0.0");
    EXPECT_EQ(data.InternalName, "Tessellor");
    // The block spells the key "OriginalFilename"; keys compare without regard to case.
    EXPECT_EQ(data.OriginalFileName, "tessellor.exe");
    EXPECT_EQ(data.ProductName, "Tessellor");
    EXPECT_EQ(data.ProductVersion, "1.4.0.0");
    EXPECT_EQ(data.LegalCopyright, "");
    EXPECT_EQ(data.Comments, "");
    EXPECT_EQ(data.PrivateBuild, "");
    EXPECT_EQ(data.SpecialBuild, "");
    EXPECT_EQ(formatAppVersion(readFileVersionMS("/proc/self/exe")), "1.4");
}

TEST_F(VersionInfoTest, UsesOnlyTheFirstTranslationsTable) {
    // A table's key is the language and code page of a translation in hex: 0x0409 and 0x04E4 make
    // "040904E4". That pair is listed first while its table comes second, so the result shows that
    // the order of the translations decides, not that of the tables.
    const auto file = executableWith(
        contentWith({{"040704B0", {{"CompanyName", "Zweite"}, {"ProductName", "Zweites"}}},
                     {"040904E4", {{"CompanyName", "First Co"}, {"ProductName", "First Product"}}}},
                    {{0x0409, 0x04E4}, {0x0407, 0x04B0}}));
    const TEXEVersionData data = ReadEXEVersionData(file);
    EXPECT_EQ(data.CompanyName, "First Co");
    EXPECT_EQ(data.ProductName, "First Product");
}

TEST_F(VersionInfoTest, MissingKeyStaysEmptyWithoutFallbackToOtherTables) {
    const auto file = executableWith(
        contentWith({{"040904E4", {{"CompanyName", "QUORBEL"}, {"FileVersion", "2.10.3.7"}}},
                     {"000004B0", {{"ProductName", "Neutral"}}}},
                    {{0x0409, 0x04E4}}));
    const TEXEVersionData data = ReadEXEVersionData(file);
    EXPECT_EQ(data.CompanyName, "QUORBEL");
    // The name exists in the other table, but no translation points there, so it must stay empty
    // rather than be borrowed.
    EXPECT_EQ(data.ProductName, "");
    EXPECT_EQ(formatAppVersion(readFileVersionMS(file)), "2.10");
}

TEST_F(VersionInfoTest, FailsWithoutATranslationTable) {
    // The strings are there, but without a translation nothing says which table to read.
    const auto file = executableWith(contentWith({{"040904E4", {{"CompanyName", "QUORBEL"}}}}, {}));
    EXPECT_THROW(
        {
            try {
                ReadEXEVersionData(file);
            } catch (const VersionInfoError& e) {
                EXPECT_NE(std::string(e.what()).find("no translation table"), std::string::npos);
                // Thrown on so that EXPECT_THROW can check the type after the text has been
                // checked here.
                throw;
            }
        },
        VersionInfoError);
}

TEST_F(VersionInfoTest, FailsForFilesWithoutAVersionBlock) {
    const fs::path elfWithout = m_dir / "plain";
    testing::writeElfFile(elfWithout, {{".text", {0xC3}}});
    const fs::path text = m_dir / "notes.txt";
    std::ofstream(text) << "not an executable";
    const fs::path truncated = m_dir / "truncated";
    {
        auto block = platform::buildVersionBlock(contentWith({}, {{0x0409, 0x04E4}}));
        block.resize(10);  // a node that claims more than the section holds
        testing::writeElfFile(truncated, {{platform::kVersionSectionName, block}});
    }
    // The last path is never created, so a file that cannot be opened is covered along with three
    // of unusable content.
    for (const fs::path& file : {elfWithout, text, truncated, m_dir / "missing"}) {
        SCOPED_TRACE(file.string());
        EXPECT_THROW(ReadEXEVersionData(file), base::Error);
    }
}

TEST(AppInfoTest, AppVersionIsMajorDotMinorOfTheFileVersion) {
    const struct {
        std::uint32_t fileVersionMS;
        const char* expected;
    } cases[] = {{0x00010004, "1.4"},
                 {0x0002000A, "2.10"},
                 {0x00000000, "0.0"},
                 {0xFFFFFFFF, "65535.65535"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatAppVersion(c.fileVersionMS), c.expected);
}

TEST(AppInfoTest, HelpAddressUsesTheLoweredProductSlug) {
    const struct {
        const char* product;
        const char* address;
    } cases[] = {
        {"Tessellor", "http://host.example/help/tessellor/"},
        {"My Image Tool", "http://host.example/help/my-image-tool/"},
        {"ÄBC Tool", "http://host.example/help/Äbc-tool/"},  // only A-Z are lowered
    };
    for (const auto& c : cases)
        EXPECT_EQ(helpAddress("host.example", c.product), c.address);
}

}  // namespace
}  // namespace tessellor::app
