/*
 * Checks the way from a source picture's name to a tile file on disk. The source path is split
 * into base name and extension, these and the tile's number make a file name, a free variant of it
 * is looked up, and the tile is encoded under it in the format the extension picks. Earlier tests
 * take these steps one at a time, and saveTile() runs them in order. The last tests make writing
 * fail and check both the error text and that no partial file stays behind.
 */
#include "split/tile_output.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
// clang-format off
#include <jerror.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/error.h"
#include "codecs/codec_table.h"
#include "codecs/raster.h"
#include "support/built_formats.h"
#include "support/temp_dir.h"

namespace tessellor::split {
namespace {

namespace fs = std::filesystem;
using codecs::Raster;

using tessellor::testing::TempDir;

// Gives the raw bytes, zero bytes included; a file that cannot be opened reads as empty text.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::string& path, const std::string& text) {
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // next look at it.
    std::ofstream(path, std::ios::binary) << text;
}

Raster noise(int width, int height) {
    Raster raster(width, height);
    std::uint32_t state = 7;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * 3; ++x) {
            // Unsigned arithmetic wraps at 32 bits by rule. The top byte is taken because the low
            // bits of such a generator repeat after a few steps, which would compress too well for
            // the file size test.
            state = state * 1664525u + 1013904223u;
            raster.row(y)[x] = static_cast<std::uint8_t>(state >> 24);
        }
    }
    return raster;
}

// Names ---------------------------------------------------------------------------------------

struct NameCase {
    std::string path;
    std::string baseName;
    // With its dot: "" if the file name has no dot, "." if it ends with one.
    std::string extension;
};

// GoogleTest finds this through the argument's namespace, so it has to stay in the same one as
// NameCase.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << c.path << '"';
}

class Names : public ::testing::TestWithParam<NameCase> {};

// The split is at the last dot of the file name, not of the path: "/pics.d/noext" has no
// extension. Small letters apply to the extension alone; the base name keeps its own.
TEST_P(Names, SplitIntoBaseNameAndSmallLetterExtension) {
    EXPECT_EQ(BaseName(GetParam().path), GetParam().baseName);
    EXPECT_EQ(OutputExtension(GetParam().path), GetParam().extension);
}

INSTANTIATE_TEST_SUITE_P(
    TileOutput, Names,
    ::testing::Values(NameCase{"/pics/Holiday.Photo.JPG", "Holiday.Photo", ".jpg"},
                      NameCase{"Holiday.Photo.JPG", "Holiday.Photo", ".jpg"},
                      NameCase{"/pics/Scan.JPEG", "Scan", ".jpeg"},
                      NameCase{"/pics/MiXeD.TiFf", "MiXeD", ".tiff"},
                      NameCase{"/pics/ÄPFEL.PNG", "ÄPFEL", ".png"},
                      NameCase{"/pics/README", "README", ""}, NameCase{"/pics/.png", "", ".png"},
                      NameCase{"/pics/trailing.", "trailing", "."},
                      NameCase{"/pics.d/noext", "noext", ""},
                      // Only "/" separates here; "\" and ":" belong to the file name.
                      NameCase{"C:\\Pics\\Holiday.JPG", "C:\\Pics\\Holiday", ".jpg"},
                      NameCase{"/pics/a:b.Gif", "a:b", ".gif"}));

struct NumberCase {
    int number;
    int count;
    bool padded;
    std::string text;
};

// The width comes from the count, not from the number: 1 of 10 is "01", 3 of 9 is "3". A number
// longer than the count, 123 of 12, is not cut.
TEST(TileOutput, NumberTextPadsToTheDigitsOfTheTileCount) {
    const NumberCase cases[] = {
        {1, 12, true, "01"},   {12, 12, true, "12"},  {3, 9, true, "3"},       {9, 9, true, "9"},
        {1, 10, true, "01"},   {1, 100, true, "001"}, {100, 100, true, "100"}, {7, 12, false, "7"},
        {12, 12, false, "12"}, {1, 100, false, "1"},  {123, 12, true, "123"},
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(NumberText(c.number, c.count, c.padded), c.text)
            << c.number << " of " << c.count << (c.padded ? " padded" : "");
    }
}

TEST(TileOutput, TileFileNameJoinsFolderNameNumberAndExtension) {
    EXPECT_EQ(TileFileName("/out", "Holiday", ".jpg", 3, 12, true), "/out/Holiday-03.jpg");
    EXPECT_EQ(TileFileName("/out", "Holiday", ".jpg", 3, 12, false), "/out/Holiday-3.jpg");
    EXPECT_EQ(TileFileName("/out", "Holiday.Photo", ".jpeg", 10, 10, true),
              "/out/Holiday.Photo-10.jpeg");
    EXPECT_EQ(TileFileName("/out", "README", "", 1, 4, true), "/out/README-1");
    EXPECT_EQ(TileFileName("/out", "", ".png", 2, 2, true), "/out/-2.png");
    // The folder is used as given, a root or trailing separator included.
    EXPECT_EQ(TileFileName("/", "x", ".png", 1, 12, true), "//x-01.png");
    EXPECT_EQ(TileFileName("/out/", "x", ".png", 1, 12, true), "/out//x-01.png");
}

// The name itself is tried first, then " (2)", " (3)" and so on, set before the extension. Nothing
// is created by the look, so the test writes each name itself to move the count on.
TEST(TileOutput, UniqueFileNameCountsFromTwoAndOnlyFilesTakeAName) {
    TempDir dir;
    const std::string tile = dir.file("Holiday-03.jpg");
    EXPECT_EQ(UniqueFileName(tile), tile);
    writeText(tile, "1");
    EXPECT_EQ(UniqueFileName(tile), dir.file("Holiday-03 (2).jpg"));
    writeText(dir.file("Holiday-03 (2).jpg"), "2");
    EXPECT_EQ(UniqueFileName(tile), dir.file("Holiday-03 (3).jpg"));

    // A folder of that name does not take it.
    fs::create_directory(dir.file("Holiday-03 (3).jpg"));
    EXPECT_EQ(UniqueFileName(tile), dir.file("Holiday-03 (3).jpg"));
    fs::create_directory(dir.file("folder.jpg"));
    EXPECT_EQ(UniqueFileName(dir.file("folder.jpg")), dir.file("folder.jpg"));

    // No extension, and a dot in the folder name rather than the file name.
    fs::create_directory(dir.file("dotted.d"));
    // The suffix has to go behind README-1; taking the folder's dot for an extension would give
    // another folder's name.
    const std::string plain = dir.file("dotted.d/README-1");
    writeText(plain, "x");
    EXPECT_EQ(UniqueFileName(plain), dir.file("dotted.d/README-1 (2)"));
    EXPECT_TRUE(fs::is_directory(dir.file("Holiday-03 (3).jpg"))) << "it only looks";
}

// Saving --------------------------------------------------------------------------------------

// One tile through the whole chain, as a split run does it.
std::string saveTile(const Raster& tile, const std::string& folder, const std::string& source,
                     int number, int count) {
    // The source path serves for its name alone, so the tests can pass pictures that do not exist.
    // The extension is put in small letters before it reaches SaveTileToFile, which compares it
    // exactly.
    const std::string path = UniqueFileName(
        TileFileName(folder, BaseName(source), OutputExtension(source), number, count, true));
    // The path returned is the one really written, which differs from `path` if that was taken
    // after the look.
    return SaveTileToFile(tile, path, OutputExtension(source));
}

TEST(TileOutput, RepeatedRunsAndEqualBaseNamesGetNumberedNames) {
    TempDir dir;
    const Raster tile = noise(4, 3);
    for (int run = 0; run < 3; ++run) {
        for (int number = 1; number <= 2; ++number) {
            saveTile(tile, dir.path(), "/pics/Holiday.jpg", number, 12);
        }
    }
    saveTile(tile, dir.path(), "/a/x.png", 1, 12);
    saveTile(tile, dir.path(), "/b/x.png", 1, 12);
    // In byte order, where a space sorts before a dot: "Holiday-01 (2).jpg" comes ahead of
    // "Holiday-01.jpg".
    const std::vector<std::string> expected = {
        "Holiday-01 (2).jpg", "Holiday-01 (3).jpg", "Holiday-01.jpg", "Holiday-02 (2).jpg",
        "Holiday-02 (3).jpg", "Holiday-02.jpg",     "x-01 (2).png",   "x-01.png"};
    EXPECT_EQ(dir.entries(), expected);
}

struct FormatCase {
    std::string source;  // the listed source picture
    std::string tileName;
    std::string magic;  // first bytes of the file written
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << '"' << c.source << '"';
}

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, TheSourceExtensionPicksTheEncoder) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const std::string written = saveTile(noise(5, 4), dir.path(), c.source, 2, 4);
    EXPECT_EQ(written, dir.file(c.tileName));
    EXPECT_EQ(readText(written).substr(0, c.magic.size()), c.magic);
}

const std::string kJpegMagic("\xFF\xD8\xFF", 3);
const std::string kPngMagic("\x89PNG\r\n\x1A\n", 8);
// The length is given because the fourth byte is zero: built from the literal alone, the string
// would end after three.
const std::string kTiffMagic("II*\0", 4);

INSTANTIATE_TEST_SUITE_P(
    TileOutput, Formats,
    ::testing::Values(
        FormatCase{"/p/a.jpg", "a-2.jpg", kJpegMagic},
        FormatCase{"/p/a.JPG", "a-2.jpg", kJpegMagic},
        FormatCase{"/p/a.jpeg", "a-2.jpeg", kJpegMagic},
        FormatCase{"/p/a.Jpeg", "a-2.jpeg", kJpegMagic},
        FormatCase{"/p/a.png", "a-2.png", kPngMagic}, FormatCase{"/p/a.PNG", "a-2.png", kPngMagic},
        FormatCase{"/p/a.gif", "a-2.gif", "GIF89a"}, FormatCase{"/p/a.tif", "a-2.tif", kTiffMagic},
        FormatCase{"/p/a.TIFF", "a-2.tiff", kTiffMagic}, FormatCase{"/p/a.bmp", "a-2.bmp", "BM"},
        // A build without WebP writes a BMP file.
        FormatCase{"/p/a.webp", "a-2.webp",
                   tessellor::testing::builtFormat(".webp") ? "RIFF" : "BM"},
        FormatCase{"/p/a.ico", "a-2.ico", "BM"}, FormatCase{"/p/a.", "a-2.", "BM"},
        FormatCase{"/p/a", "a-2", "BM"}));

// ".JPG" is not ".jpg" here, so the tile is written as BMP. Callers have to pass what
// OutputExtension returns, as saveTile() does.
TEST(TileOutput, SaveTileToFileComparesTheExtensionExactly) {
    TempDir dir;
    const std::string written = SaveTileToFile(noise(2, 2), dir.file("t.JPG"), ".JPG");
    EXPECT_EQ(readText(written).substr(0, 2), "BM");
}

TEST(TileOutput, ANameTakenMeanwhileMovesToTheNextFreeOneAndNothingIsOverwritten) {
    TempDir dir;
    const Raster tile = noise(3, 3);
    writeText(dir.file("x-01.png"), "first");
    EXPECT_EQ(SaveTileToFile(tile, dir.file("x-01.png"), ".png"), dir.file("x-01 (2).png"));
    EXPECT_EQ(readText(dir.file("x-01.png")), "first");

    // Planned as " (3)" by the look, taken before the write: " (4)", not " (3) (2)".
    writeText(dir.file("x-01 (3).png"), "third");
    EXPECT_EQ(SaveTileToFile(tile, dir.file("x-01 (3).png"), ".png"), dir.file("x-01 (4).png"));
    EXPECT_EQ(readText(dir.file("x-01 (3).png")), "third");

    writeText(dir.file("README-1"), "plain");
    EXPECT_EQ(SaveTileToFile(tile, dir.file("README-1"), ""), dir.file("README-1 (2)"));
}

// Failures ------------------------------------------------------------------------------------

std::string errorOf(const std::function<void()>& action) {
    // Other exception types are let through and fail the test. The fixed text for success lets a
    // test expect it, or shows it where an error was due.
    try {
        action();
    } catch (const base::Error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(TileOutput, FailuresLeaveNoFileBehindAndSayWhy) {
    TempDir dir;
    const Raster small = noise(2, 2);
    fs::create_directory(dir.file("folder.png"));

    const std::string missing = dir.file("missing/x-1.png");
    EXPECT_EQ(errorOf([&] { SaveTileToFile(small, missing, ".png"); }),
              "Cannot create file \"" + missing + "\". No such file or directory");

    // A folder does not count as taking a name, so the save does not move on to " (2)" but fails
    // on the folder itself.
    const std::string folder = dir.file("folder.png");
    EXPECT_EQ(errorOf([&] { SaveTileToFile(small, folder, ".png"); }),
              "Cannot create file \"" + folder + "\". Is a directory");
    EXPECT_TRUE(fs::is_empty(folder));

    // One pixel past the JPEG limit. The error number comes from the library's own header, so the
    // test holds if the numbering differs between builds.
    const Raster wide(65501, 1);
    EXPECT_EQ(errorOf([&] { SaveTileToFile(wide, dir.file("wide.jpg"), ".jpg"); }),
              "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG) +
                  ": Maximum supported image dimension is 65500 pixels");
    const Raster tall(1, 65501);
    EXPECT_EQ(errorOf([&] { SaveTileToFile(tall, dir.file("tall.jpeg"), ".jpeg"); }),
              "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG) +
                  ": Maximum supported image dimension is 65500 pixels");
    // The limit itself is still accepted. The file has to go again before the last check, which
    // expects nothing but the folder.
    const Raster largestJpeg(65500, 1);
    EXPECT_EQ(errorOf([&] { SaveTileToFile(largestJpeg, dir.file("largest.jpg"), ".jpg"); }),
              "(no error)");
    fs::remove(dir.file("largest.jpg"));

    const Raster wideGif(65536, 1);
    EXPECT_EQ(errorOf([&] { SaveTileToFile(wideGif, dir.file("wide.gif"), ".gif"); }),
              "A tile of 65536 x 1 pixels is too large for a GIF file (at most 65,535 pixels "
              "each way)");

    EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder.png"});
}

// Runs `action` in a child process whose files may not grow past `limit` bytes, with SIGXFSZ
// ignored so that the write fails with EFBIG; returns the message of the error it threw.
std::string errorUnderFileSizeLimit(rlim_t limit, const std::function<void()>& action) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return "(pipe failed)";
    }
    // The limit holds for a whole process, and a lowered hard limit cannot be raised again without
    // privileges. A child takes it to its end, and the tests that follow are not touched.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        const std::string message = errorOf(action);
        // The limit is on files, so the pipe still takes the message. _exit then skips the
        // destructors and exit handlers that the child copied from the running test.
        const ssize_t written = ::write(pipeFds[1], message.data(), message.size());
        ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string message;
    char buffer[512];
    // read returns 0 once no write end is open, which is why the parent closed its own first.
    // Reading before waitpid also keeps a child with a long message from blocking on a full pipe
    // while the parent waits.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Fails if the child was ended by a signal or could not send its whole message.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return message;
}

class FullDisk : public ::testing::TestWithParam<std::string> {};

// The raw tile is 600 * 600 * 3 = 1,080,000 bytes against a limit of 65,536, so the write breaks
// off after a part is on disk. The child does the saving, but the folder is shared, so the parent
// can check that the part is gone.
TEST_P(FullDisk, AWriteFailingPartWayRemovesTheTile) {
    TempDir dir;
    // Noise compresses badly: every format writes several buffers' worth, past the limit.
    const Raster tile = noise(600, 600);
    const std::string path = dir.file("x-1" + GetParam());
    const std::string message =
        errorUnderFileSizeLimit(64 * 1024, [&] { SaveTileToFile(tile, path, GetParam()); });
    EXPECT_EQ(message, "Cannot write file \"" + path + "\". File too large");
    EXPECT_TRUE(dir.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(TileOutput, FullDisk,
                         ::testing::ValuesIn(tessellor::testing::everyTileExtension()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Test names take letters, digits and underscores, so the extension's
                             // dot is left off: ".jpg" becomes "jpg".
                             return info.param.substr(1);
                         });

}  // namespace
}  // namespace tessellor::split
