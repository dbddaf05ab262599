#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/decode_support.h"
#include "codecs/error.h"

namespace tessellor::codecs {
namespace {

namespace fs = std::filesystem;

const fs::path kDecodeFixtures = fs::path(TESSELLOR_FIXTURES) / "decode";

std::vector<char> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const char* data, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
}

// A binary PPM with an optional "# tolerance N" comment: the pixels a fixture decodes to.
struct Expected {
    int width = 0;
    int height = 0;
    int tolerance = 0;
    std::vector<unsigned char> rgb;
};

Expected readExpected(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    Expected expected;
    std::string magic;
    in >> magic;
    std::vector<int> numbers;
    while (numbers.size() < 3 && in) {
        in >> std::ws;
        if (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            std::istringstream words(comment);
            std::string hash, key;
            int value = 0;
            if (words >> hash >> key >> value && key == "tolerance") {
                expected.tolerance = value;
            }
            continue;
        }
        int n = 0;
        in >> n;
        numbers.push_back(n);
    }
    in.get();
    expected.width = numbers.at(0);
    expected.height = numbers.at(1);
    expected.rgb.resize(static_cast<std::size_t>(expected.width) * expected.height * 3);
    in.read(reinterpret_cast<char*>(expected.rgb.data()),
            static_cast<std::streamsize>(expected.rgb.size()));
    EXPECT_TRUE(magic == "P6" && in) << file;
    return expected;
}

std::vector<fs::path> filesIn(const fs::path& folder, bool pictures) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && (entry.path().extension() != ".ppm") == pictures) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<fs::path> goodFixtures() {
    return filesIn(kDecodeFixtures, true);
}
std::vector<fs::path> badFixtures() {
    return filesIn(kDecodeFixtures / "bad", true);
}

std::string testName(const testing::TestParamInfo<fs::path>& info) {
    std::string name = info.param.filename().string();
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
    return name;
}

// The decoders take no more than this in the tests, so that a "huge" header fails on any
// machine and nothing large is allocated.
class SmallMemoryLimit {
public:
    SmallMemoryLimit() { setPictureMemoryLimitForTesting(64u << 20); }
    ~SmallMemoryLimit() { setPictureMemoryLimitForTesting(0); }
};

// A folder of its own under the test temp folder, removed afterwards.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
        : m_path(fs::path(testing::TempDir()) /
                 ("tessellor-decode-" + name + "-" + std::to_string(getpid()))) {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Runs the decoder and returns the error text, or "" when it decoded; any other exception
// fails the test.
std::string decodeError(const fs::path& file) {
    try {
        decodePicture(file);
        return "";
    } catch (const Error& e) {
        return e.what();
    }
}

// Reads the picture a few rows at a time, as a split does, in pieces of 1, 2, … 5 rows.
Raster readInPieces(const fs::path& file) {
    const std::unique_ptr<PictureRows> rows = openPictureRows(file);
    Raster raster(rows->width(), rows->height());
    for (int y = 0, n = 1; y < raster.height(); y += n, n = n % 5 + 1) {
        n = std::min(n, raster.height() - y);
        rows->read(raster.row(y), raster.stride(), n);
    }
    return raster;
}

std::string readInPiecesError(const fs::path& file) {
    try {
        readInPieces(file);
        return "";
    } catch (const Error& e) {
        return e.what();
    }
}

class GoldenDecode : public testing::TestWithParam<fs::path> {};

TEST_P(GoldenDecode, GivesTheExpectedPixels) {
    const fs::path& file = GetParam();
    const fs::path expectedFile = file.string() + ".ppm";
    ASSERT_TRUE(fs::exists(expectedFile)) << "missing " << expectedFile;
    const Expected expected = readExpected(expectedFile);

    const Raster raster = decodePicture(file);
    ASSERT_EQ(raster.width(), expected.width);
    ASSERT_EQ(raster.height(), expected.height);
    int mismatches = 0;
    for (int y = 0; y < raster.height(); ++y) {
        for (int x = 0; x < raster.width(); ++x) {
            const unsigned char* want =
                &expected.rgb[(static_cast<std::size_t>(y) * expected.width + x) * 3];
            const std::uint8_t* got = raster.pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                if (std::abs(got[c] - want[c]) > expected.tolerance && ++mismatches <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": got "
                                  << int(got[c]) << ", want " << int(want[c]);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);

    const Raster pieces = readInPieces(file);
    ASSERT_EQ(pieces.width(), raster.width());
    ASSERT_EQ(pieces.height(), raster.height());
    for (int y = 0; y < raster.height(); ++y) {
        ASSERT_EQ(
            std::memcmp(pieces.row(y), raster.row(y), static_cast<std::size_t>(raster.width()) * 3),
            0)
            << "row " << y << " read in pieces differs";
    }

    const PictureSize size = readPictureSize(file);
    EXPECT_EQ(size.width, expected.width);
    EXPECT_EQ(size.height, expected.height);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenDecode, testing::ValuesIn(goodFixtures()), testName);

class BadDecode : public testing::TestWithParam<fs::path> {};

TEST_P(BadDecode, FailsWithAnErrorNamingTheFile) {
    const SmallMemoryLimit limit;
    const fs::path& file = GetParam();
    testing::internal::CaptureStderr();
    const std::string error = decodeError(file);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("Cannot read picture \"" + file.string() + "\": "), std::string::npos)
        << "got: " << (error.empty() ? "no error" : error);
    EXPECT_EQ(printed, "") << "the libraries must not print";
    EXPECT_EQ(readInPiecesError(file), error) << "read in pieces";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BadDecode, testing::ValuesIn(badFixtures()), testName);

struct HeaderCase {
    const char* file;
    const char* message;  // part of the error of both the size probe and the decode
    bool smallLimit;      // with the tests' small memory limit, or the machine's own
};

void PrintTo(const HeaderCase& c, std::ostream* out) {
    *out << c.file;
}

class BadHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(BadHeader, FailsInTheSizeProbeAsInTheDecode) {
    const HeaderCase& c = GetParam();
    if (c.smallLimit) {
        setPictureMemoryLimitForTesting(64u << 20);
    }
    const fs::path file = kDecodeFixtures / "bad" / c.file;
    for (const bool probe : {true, false}) {
        try {
            if (probe) {
                readPictureSize(file);
            } else {
                decodePicture(file);
            }
            ADD_FAILURE() << c.file << (probe ? " probed" : " decoded") << " without error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
    }
    setPictureMemoryLimitForTesting(0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadHeader,
    testing::Values(
        HeaderCase{"bmp-huge.bmp", "declares 100000 x 100000 pixels, too large to load", true},
        HeaderCase{"png-huge.png", "declares 100000 x 100000 pixels, too large to load", true},
        HeaderCase{"tiff-huge.tif", "declares 100000 x 100000 pixels, too large to load", true},
        HeaderCase{"gif-huge.gif", "declares 65535 x 65535 pixels, too large to load", true},
        HeaderCase{"jpeg-huge.jpg", "declares 65500 x 65500 pixels, too large to load", true},
        // Past half of any machine's memory: the real limit, without allocating anything.
        HeaderCase{"bmp-enormous.bmp", "declares 2000000000 x 2000000000 pixels, too large", false},
        HeaderCase{"png-enormous.png", "declares 2000000 x 2000000 pixels, too large", false},
        HeaderCase{"tiff-enormous.tif", "declares 2000000 x 2000000 pixels, too large", false},
        HeaderCase{"bmp-zero-height.bmp", "invalid size of 7 x 0 pixels", false},
        HeaderCase{"gif-zero-screen.gif", "invalid size of 0 x 0 pixels", false},
        HeaderCase{"png-zero-width.png", "Invalid IHDR data", false},
        HeaderCase{"jpeg-zero-height.jpg", "Empty JPEG image", false},
        HeaderCase{"bmp-empty.bmp", "the file is empty", false},
        HeaderCase{"bmp-not-bmp.bmp", "not a BMP file", false},
        HeaderCase{"png-named.jpg", "Not a JPEG file", false},
        HeaderCase{"jpeg-two-components.jpg", "unsupported number of colour components", false}),
    [](const testing::TestParamInfo<HeaderCase>& info) {
        std::string name = info.param.file;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

TEST(PictureDecoder, UnknownExtensionsFailWithTheExtension) {
    const ScratchFolder folder("unknown");
    for (const char* name : {"picture.txt", "icon.ico", "drawing.emf", "drawing.WMF"}) {
        const fs::path file = folder.path() / name;
        writeBytes(file, "x", 1);
        const std::string ext = fs::path(name).extension().string().substr(1);
        const std::string message = "Unknown picture file extension (." + ext + ")";
        try {
            decodePicture(file);
            ADD_FAILURE() << name << " decoded";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        try {
            readPictureSize(file);
            ADD_FAILURE() << name << " probed";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    EXPECT_THROW(decodePicture(folder.path() / "no-extension"), Error);
}

TEST(PictureDecoder, MissingFilesAndFoldersFailNamingThePath) {
    const ScratchFolder folder("missing");
    fs::create_directories(folder.path() / "folder.png");
    for (const fs::path& file : {folder.path() / "absent.jpg", folder.path() / "folder.png"}) {
        const std::string error = decodeError(file);
        EXPECT_NE(error.find("Cannot read picture \"" + file.string() + "\""), std::string::npos)
            << error;
        EXPECT_THROW(readPictureSize(file), Error);
    }
}

// Files whose decoding needs every byte up to the end (the exceptions keep unused data at the
// end: later frames or pages, or bytes after the picture).
bool cutAnywhereFails(const fs::path& file) {
    const std::string name = file.filename().string();
    return name != "gif-animated.gif" && name != "tiff-three-pages.tif" &&
           name != "jpeg-extra-segments.jpg";
}

TEST(PictureDecoder, TruncatedFilesFail) {
    const SmallMemoryLimit limit;
    const ScratchFolder folder("truncated");
    for (const fs::path& source : goodFixtures()) {
        if (!cutAnywhereFails(source)) {
            continue;
        }
        const std::vector<char> bytes = readBytes(source);
        const fs::path cut = folder.path() / source.filename();
        for (const std::size_t keep : {std::size_t{0}, std::size_t{8}, bytes.size() / 4,
                                       bytes.size() / 2, bytes.size() * 3 / 4}) {
            writeBytes(cut, bytes.data(), keep);
            EXPECT_NE(decodeError(cut), "") << source.filename() << " cut to " << keep << " bytes";
        }
        // The probe reads less, but an empty file has no header at all.
        writeBytes(cut, bytes.data(), 0);
        EXPECT_THROW(readPictureSize(cut), Error) << source.filename();
    }
}

// Damage anywhere may give a picture or an Error, never a crash, a hang or another exception
// (the sanitizer build checks the memory side).
TEST(PictureDecoder, DamagedBytesNeverCrash) {
    // Damaged sizes must not make every round allocate much.
    setPictureMemoryLimitForTesting(4u << 20);
    const ScratchFolder folder("damaged");
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const fs::path& source : goodFixtures()) {
        const std::vector<char> bytes = readBytes(source);
        const fs::path damaged = folder.path() / source.filename();
        for (int round = 0; round < 40; ++round) {
            std::vector<char> copy = bytes;
            const int flips = 1 + round % 3;
            for (int k = 0; k < flips; ++k) {
                copy[next() % copy.size()] ^= static_cast<char>(1u << (next() % 8));
            }
            writeBytes(damaged, copy.data(), copy.size());
            testing::internal::CaptureStderr();
            decodeError(damaged);
            try {
                readPictureSize(damaged);
            } catch (const Error&) {
            }
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << source.filename();
        }
    }
    setPictureMemoryLimitForTesting(0);
}

}  // namespace
}  // namespace tessellor::codecs
