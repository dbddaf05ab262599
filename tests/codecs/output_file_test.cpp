/*
 * Tests the life of an output file on disk: creating it, writing and seeking, then either
 * committing it or having it removed. A file stays only if commit() is called before its object
 * goes away, so the tests put the object in an inner scope and look at the folder after that scope
 * ends. Each test works in its own temporary folder. Failures to create are checked too, both the
 * empty result for a taken name and the errors thrown for other causes.
 */
#include "codecs/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "base/error.h"
#include "encoder_test_support.h"

namespace tessellor::codecs {
namespace {

using testing::TempDir;

// The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
// the text is on disk when the function returns.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Only base::Error is turned into text; any other exception passes through and fails the test. The
// fixed text for no error makes a missing throw show up in the comparison.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const base::Error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(OutputFile, KeepsACommittedFileWithEveryByteInOrder) {
    TempDir dir;
    const std::string path = dir.file("out.bin");
    std::vector<std::uint8_t> expected;
    {
        auto file = OutputFile::createNew(path);
        ASSERT_TRUE(file);
        // Small pieces, one byte at a time, and pieces larger than the buffer.
        std::vector<std::uint8_t> big(600 * 1024);
        // The values count up from 7 and wrap from 255 to 0, so a lost or shifted piece shows up
        // as a mismatch.
        std::iota(big.begin(), big.end(), std::uint8_t{7});
        for (int round = 0; round < 3; ++round) {
            file->write("abc", 3);
            file->put(static_cast<std::uint8_t>(round));
            // Leaving off `round` bytes makes the rounds differ in length: 614404, 614403 and
            // 614402 bytes, 1843209 in all, so later pieces start at different offsets.
            file->write(big.data(), big.size() - round);
            expected.insert(expected.end(), {'a', 'b', 'c', static_cast<std::uint8_t>(round)});
            expected.insert(expected.end(), big.begin(), big.end() - round);
        }
        EXPECT_EQ(file->position(), expected.size());
        file->commit();
    }
    EXPECT_EQ(testing::readBytes(path), expected);
}

TEST(OutputFile, SeeksBackToPatchEarlierBytes) {
    TempDir dir;
    const std::string path = dir.file("patched.bin");
    {
        auto file = OutputFile::createNew(path);
        file->write("0123456789", 10);
        EXPECT_EQ(file->seek(2, SEEK_SET), 2u);
        file->write("ab", 2);
        // Patching two bytes in the middle does not lengthen the file, so its end is still at 10;
        // the next byte makes it 11.
        EXPECT_EQ(file->seek(0, SEEK_END), 10u);
        file->write("!", 1);
        EXPECT_EQ(file->size(), 11u);
        file->commit();
    }
    const std::vector<std::uint8_t> bytes = testing::readBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "01ab456789!");
}

TEST(OutputFile, RemovesTheFileUnlessCommitted) {
    TempDir dir;
    {
        auto file = OutputFile::createNew(dir.file("abandoned.bin"));
        file->write("partial", 7);
        file->flush();
        EXPECT_TRUE(std::filesystem::exists(dir.file("abandoned.bin")));
    }
    {
        auto file = OutputFile::createNew(dir.file("closed.bin"));
        file->write("closed but not committed", 24);
        file->close();
    }
    {
        auto file = OutputFile::createNew(dir.file("moved.bin"));
        // Ownership passes to `owner`, which was never committed either, so the file goes when
        // this scope ends.
        OutputFile owner = std::move(*file);
        file.reset();  // the moved-from object must not remove it
        EXPECT_TRUE(std::filesystem::exists(dir.file("moved.bin")));
    }
    EXPECT_TRUE(dir.entries().empty());
}

TEST(OutputFile, LeavesAFileThatReplacedItsOwnAlone) {
    TempDir dir;
    const std::string path = dir.file("tile.bin");
    {
        auto file = OutputFile::createNew(path);
        writeText(dir.file("other.bin"), "someone else's");
        // The rename puts another file under the path while the uncommitted object still exists.
        // Its destructor must not delete by name alone.
        std::filesystem::rename(dir.file("other.bin"), path);
    }
    const std::vector<std::uint8_t> bytes = testing::readBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "someone else's");
}

TEST(OutputFile, NeverOpensAnExistingFile) {
    TempDir dir;
    const std::string path = dir.file("taken.bin");
    writeText(path, "original");
    // A taken name is reported as an empty optional, not as an exception, and the content stays
    // untouched.
    EXPECT_FALSE(OutputFile::createNew(path).has_value());
    const std::vector<std::uint8_t> bytes = testing::readBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "original");
}

TEST(OutputFile, ReportsWhyAFileCannotBeCreated) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    const std::string inFolder = dir.file("folder");
    const std::string missing = dir.file("missing/tile.bin");
    EXPECT_EQ(errorOf([&] { OutputFile::createNew(inFolder); }),
              "Cannot create file \"" + inFolder + "\". Is a directory");
    EXPECT_EQ(errorOf([&] { OutputFile::createNew(missing); }),
              "Cannot create file \"" + missing + "\". No such file or directory");
}

TEST(OutputFile, CreatesWithTheUmaskApplied) {
    TempDir dir;
    // The umask belongs to the whole process, so it is put back before any assertion can leave the
    // test.
    const mode_t previous = ::umask(027);
    {
        auto file = OutputFile::createNew(dir.file("mode.bin"));
        file->commit();
    }
    ::umask(previous);
    struct stat st;
    ASSERT_EQ(::stat(dir.file("mode.bin").c_str(), &st), 0);
    // The mask drops the file type bits. A request for 0666 under umask 027 leaves 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace tessellor::codecs
