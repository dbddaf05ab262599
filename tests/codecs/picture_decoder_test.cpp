#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "child_process.h"
#include "codecs/codec_table.h"
#include "codecs/decode_support.h"
#include "codecs/file_signatures.h"
#include "codecs/output_file.h"
#include "support/built_formats.h"

namespace tessellor::codecs {
namespace {

// The picture's rows as 24-bit RGB over white, whatever the file stores.
template <typename... Source>
std::unique_ptr<PictureRows> rgbRows(const Source&... source) {
    return convertRows(openPictureRows(source...), PixelFormat::rgb8());
}

namespace fs = std::filesystem;
using tessellor::test_support::inChild;
using tessellor::test_support::limitDataGrowth;
using tessellor::test_support::statusKib;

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

// The pictures in `folder` of the formats this build has, or the other files there.
std::vector<fs::path> filesIn(const fs::path& folder, bool pictures) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (pictures && !codecForExtension(entry.path().extension().string())) {
            continue;
        }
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

std::string testName(const ::testing::TestParamInfo<fs::path>& info) {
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
        : m_path(fs::path(::testing::TempDir()) /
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
    } catch (const base::Error& e) {
        return e.what();
    }
}

// Reads the picture a few rows at a time, as a split does, in pieces of 1, 2, … 5 rows.
Raster readInPieces(const fs::path& file) {
    const std::unique_ptr<PictureRows> rows = rgbRows(file);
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
    } catch (const base::Error& e) {
        return e.what();
    }
}

class GoldenDecode : public ::testing::TestWithParam<fs::path> {};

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

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenDecode, ::testing::ValuesIn(goodFixtures()), testName);

// A format the codec table says reads animations has a golden two-frame picture that gives its
// first frame; the others have none.
TEST(PictureDecoder, AnimationsAreReadAsTheCodecTableSays) {
    for (const Codec& codec : allCodecs()) {
        const std::string extension(*codec.extensions.begin());
        const fs::path file = kDecodeFixtures / (extension.substr(1) + "-animated" + extension);
        EXPECT_EQ(fs::exists(file), codec.readsAnimation) << file;
    }
}

class BadDecode : public ::testing::TestWithParam<fs::path> {};

TEST_P(BadDecode, FailsWithAnErrorNamingTheFile) {
    const SmallMemoryLimit limit;
    const fs::path& file = GetParam();
    ::testing::internal::CaptureStderr();
    const std::string error = decodeError(file);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("Cannot read picture \"" + file.string() + "\": "), std::string::npos)
        << "got: " << (error.empty() ? "no error" : error);
    EXPECT_EQ(printed, "") << "the libraries must not print";
    EXPECT_EQ(readInPiecesError(file), error) << "read in pieces";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BadDecode, ::testing::ValuesIn(badFixtures()), testName);

struct HeaderCase {
    const char* file;
    const char* message;  // part of the error of both the size probe and the decode
    bool smallLimit;      // with the tests' small memory limit, or the machine's own
};

void PrintTo(const HeaderCase& c, std::ostream* out) {
    *out << c.file;
}

class BadHeader : public ::testing::TestWithParam<HeaderCase> {};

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
        } catch (const base::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
    }
    setPictureMemoryLimitForTesting(0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadHeader,
    ::testing::Values(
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
        HeaderCase{"text-named.jpg", "Not a JPEG file", false},
        HeaderCase{"jpeg-two-components.jpg", "unsupported number of colour components", false}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) {
        std::string name = info.param.file;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

// Each good fixture begins as its own format's files do, and as no format before it in the
// table; texts and other containers begin as none.
TEST(PictureDecoder, EveryFormatKnowsHowItsFilesBegin) {
    const auto head = [](const std::string& bytes) {
        return std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         std::min(bytes.size(), signatures::kHeadBytes));
    };
    for (const fs::path& file : goodFixtures()) {
        const std::vector<char> bytes = readBytes(file);
        EXPECT_EQ(codecForContent(head({bytes.begin(), bytes.end()})), &codecForFile(file)) << file;
    }
    using namespace std::string_literals;
    for (const std::string& other :
         {""s, "Holiday photos\n"s, "BM is not a bitmap, whatever it begins with"s,
          "RIFF\x24\0\0\0WAVEfmt "s,
          "\0\0\0\x18"
          "ftypisom\0\0\0\0isommp41"s,
          "\xFF\xD8"s}) {
        EXPECT_EQ(codecForContent(head(other)), nullptr) << other;
    }
}

// A picture under another format's name (a browser's WebP saved as .jpg, a phone's HEIC data)
// is read as what it is: its size, its pixels and the format it is found to be.
TEST(PictureDecoder, PicturesAreReadByWhatTheyAreWhateverTheirName) {
    const ScratchFolder folder("content");
    for (const fs::path& original : goodFixtures()) {
        const Codec& codec = codecForFile(original);
        const fs::path renamed = folder.path() / (original.stem().string() +
                                                  (&codec == &allCodecs()[0] ? ".png" : ".jpg"));
        fs::copy_file(original, renamed, fs::copy_options::overwrite_existing);
        SCOPED_TRACE(renamed.filename());
        EXPECT_EQ(formatOtherThanNamed(renamed), codec.name);
        EXPECT_EQ(formatOtherThanNamed(original), "");
        const PictureSize size = readPictureSize(original);
        const PictureSize found = readPictureSize(renamed);
        EXPECT_EQ(std::pair(found.width, found.height), std::pair(size.width, size.height));
        const Raster expected = decodePicture(original);
        const Raster read = decodePicture(renamed);
        ASSERT_EQ(std::pair(read.width(), read.height()),
                  std::pair(expected.width(), expected.height()));
        for (int y = 0; y < read.height(); ++y) {
            ASSERT_EQ(std::memcmp(read.row(y), expected.row(y),
                                  static_cast<std::size_t>(read.width()) * 3),
                      0)
                << "row " << y;
        }
    }
}

TEST(PictureDecoder, UnknownExtensionsFailWithTheExtension) {
    const ScratchFolder folder("unknown");
    const auto unknown = [&](const std::string& extension) {
        return "Unknown picture file extension (" + extension + ")";
    };
    const auto none = [&](const char* name) {
        return "\"" + (folder.path() / name).string() + "\" has no file extension";
    };
    const std::pair<const char*, std::string> cases[] = {
        {"picture.txt", unknown(".txt")},       {"icon.ico", unknown(".ico")},
        {"drawing.emf", unknown(".emf")},       {"drawing.WMF", unknown(".WMF")},
        {"no-extension", none("no-extension")}, {"trailing-dot.", none("trailing-dot.")},
    };
    for (const auto& [name, message] : cases) {
        const fs::path file = folder.path() / name;
        writeBytes(file, "x", 1);
        try {
            decodePicture(file);
            ADD_FAILURE() << name << " decoded";
        } catch (const base::Error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        try {
            readPictureSize(file);
            ADD_FAILURE() << name << " probed";
        } catch (const base::Error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(PictureDecoder, MissingFilesAndFoldersFailNamingThePath) {
    const ScratchFolder folder("missing");
    fs::create_directories(folder.path() / "folder.png");
    for (const fs::path& file : {folder.path() / "absent.jpg", folder.path() / "folder.png"}) {
        const std::string error = decodeError(file);
        EXPECT_NE(error.find("Cannot read picture \"" + file.string() + "\""), std::string::npos)
            << error;
        EXPECT_THROW(readPictureSize(file), base::Error);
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
        EXPECT_THROW(readPictureSize(cut), base::Error) << source.filename();
    }
}

// libjxl 0.7 and the AV1 decoder under libheif print their own reasons for damaged data to
// standard error, and neither lets a program keep them quiet.
bool printsOnDamage(const fs::path& file) {
    const std::string extension = file.extension().string();
    return extension == ".jxl" || extension == ".avif";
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
            ::testing::internal::CaptureStderr();
            decodeError(damaged);
            try {
                readPictureSize(damaged);
            } catch (const base::Error&) {
            }
            const std::string printed = ::testing::internal::GetCapturedStderr();
            if (!printsOnDamage(source)) {
                EXPECT_EQ(printed, "") << source.filename();
            }
        }
    }
    setPictureMemoryLimitForTesting(0);
}

// What a decode gave: its pixels row by row, or its error.
struct Outcome {
    std::string error;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << (outcome.error.empty() ? std::to_string(outcome.width) + " x " +
                                         std::to_string(outcome.height) + " pixels"
                                   : outcome.error);
}

Outcome outcomeOf(const std::function<Raster()>& decode) {
    Outcome outcome;
    try {
        const Raster raster = decode();
        outcome.width = raster.width();
        outcome.height = raster.height();
        for (int y = 0; y < raster.height(); ++y) {
            outcome.rgb.insert(outcome.rgb.end(), raster.row(y),
                               raster.row(y) + static_cast<std::size_t>(raster.width()) * 3);
        }
    } catch (const base::Error& e) {
        outcome.error = e.what();
    }
    return outcome;
}

// Every row read in pieces of 1, 2, … 5 rows.
Raster piecesOf(PictureRows& rows) {
    Raster raster(rows.width(), rows.height());
    for (int y = 0, n = 1; y < raster.height(); y += n, n = n % 5 + 1) {
        n = std::min(n, raster.height() - y);
        rows.read(raster.row(y), raster.stride(), n);
    }
    return raster;
}

std::span<const std::uint8_t> bytesOf(const std::vector<char>& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::vector<fs::path> lyingFixtures() {
    return filesIn(kDecodeFixtures / "lying", true);
}

TEST(PictureDecoder, APictureInMemoryGivesTheRowsAndErrorsOfItsFile) {
    const SmallMemoryLimit limit;
    std::vector<fs::path> files = goodFixtures();
    for (const auto& more : {badFixtures(), lyingFixtures()}) {
        files.insert(files.end(), more.begin(), more.end());
    }
    for (const fs::path& file : files) {
        const std::vector<char> bytes = readBytes(file);
        const std::span<const std::uint8_t> memory = bytesOf(bytes);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(outcomeOf([&] { return decodePicture(memory, file); }),
                  outcomeOf([&] { return decodePicture(file); }))
            << file;
        EXPECT_EQ(outcomeOf([&] { return piecesOf(*rgbRows(memory, file)); }),
                  outcomeOf([&] { return piecesOf(*rgbRows(file)); }))
            << file << " read in pieces";
        const auto size = [](const std::function<PictureSize()>& probe) {
            try {
                const PictureSize size = probe();
                return std::to_string(size.width) + " x " + std::to_string(size.height);
            } catch (const base::Error& e) {
                return std::string(e.what());
            }
        };
        EXPECT_EQ(size([&] { return readPictureSize(memory, file); }),
                  size([&] { return readPictureSize(file); }))
            << file;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << file;
    }
}

// The size probe reads these formats to their end: cut anywhere, a file is not listed. The
// exceptions are bytes the picture does not need: a BMP's last padding, what follows a JPEG's
// end.
TEST(SizeProbe, CutFilesFail) {
    const ScratchFolder folder("probe-cut");
    for (const fs::path& source : goodFixtures()) {
        const std::string_view format = codecForFile(source).name;
        if (format != "JPEG" && format != "PNG" && format != "GIF" && format != "BMP") {
            continue;
        }
        const std::vector<char> bytes = readBytes(source);
        const std::size_t n = bytes.size();
        std::vector<std::size_t> cuts = {0, 8, n / 4, n / 2, n * 3 / 4};
        if (format != "BMP" && source.filename() != "jpeg-extra-segments.jpg") {
            cuts.push_back(n - 1);
        }
        const fs::path cut = folder.path() / source.filename();
        for (const std::size_t keep : cuts) {
            writeBytes(cut, bytes.data(), keep);
            try {
                const PictureSize size = readPictureSize(cut);
                ADD_FAILURE() << source.filename() << " cut to " << keep << " bytes gave "
                              << size.width << " x " << size.height;
            } catch (const base::Error& e) {
                EXPECT_NE(std::string(e.what()).find("\"" + cut.string() + "\""), std::string::npos)
                    << e.what();
            }
        }
    }
}

// libjxl finds a JPEG XL's last frame whole without looking for its data: the probe makes sure,
// so that a file cut short, even by its last byte, is not listed as whole and then fails.
TEST(SizeProbe, AJpegXlCutShortFailsAsInTheDecode) {
    const ScratchFolder folder("probe-cut-jxl");
    for (const char* name : {"jxl-grey-16.jxl", "jxl-lossless-alpha.jxl", "jxl-animated.jxl"}) {
        TESSELLOR_SKIP_UNLESS_BUILT(name);
        const std::vector<char> bytes = readBytes(kDecodeFixtures / name);
        const fs::path cut = folder.path() / name;
        for (const std::size_t keep : {bytes.size() - 1, bytes.size() / 2}) {
            writeBytes(cut, bytes.data(), keep);
            const std::string expected =
                "Cannot read picture \"" + cut.string() + "\": the file is cut short";
            try {
                readPictureSize(cut);
                ADD_FAILURE() << name << " cut to " << keep << " bytes probed";
            } catch (const base::Error& e) {
                EXPECT_EQ(std::string(e.what()), expected);
            }
            EXPECT_EQ(decodeError(cut), expected) << name << " cut to " << keep << " bytes";
        }
    }
}

std::size_t find(const std::vector<char>& bytes, std::string_view text, std::size_t from = 0) {
    const auto at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                                text.begin(), text.end());
    EXPECT_NE(at, bytes.end()) << text;
    return static_cast<std::size_t>(at - bytes.begin());
}

void putLe32(std::vector<char>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

void append(std::vector<char>& bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// What a camera or phone may leave after a JPEG's end: padding, then data of its own that holds
// 0xFF bytes but no EOI.
const std::string kTrailer = std::string(64, '\0') + "\xFF\xE1\x00\x10SEFH trailer\xFF\x00\xFF";

struct ProbeDamage {
    const char* name;
    const char* fixture;
    void (*edit)(std::vector<char>&);
    const char* error;  // part of the probe's error; null when the file is whole and decodes
};

void PrintTo(const ProbeDamage& d, std::ostream* out) {
    *out << d.name;
}

class ProbedDamage : public ::testing::TestWithParam<ProbeDamage> {};

TEST_P(ProbedDamage, IsFoundByTheSizeProbe) {
    const ProbeDamage& d = GetParam();
    const ScratchFolder folder("probe-damage");
    std::vector<char> bytes = readBytes(kDecodeFixtures / d.fixture);
    d.edit(bytes);
    const fs::path file = folder.path() / d.fixture;
    writeBytes(file, bytes.data(), bytes.size());
    const auto probe = [&](bool inMemory) {
        try {
            const PictureSize size =
                inMemory ? readPictureSize(bytesOf(bytes), file) : readPictureSize(file);
            return std::to_string(size.width) + " x " + std::to_string(size.height);
        } catch (const base::Error& e) {
            return std::string(e.what());
        }
    };
    const std::string probed = probe(false);
    EXPECT_EQ(probe(true), probed) << "in memory";
    if (d.error == nullptr) {
        EXPECT_EQ(probed.find("Cannot read"), std::string::npos) << probed;
        EXPECT_EQ(decodeError(file), "") << "listed, so it must decode";
    } else {
        EXPECT_EQ(probed, "Cannot read picture \"" + file.string() + "\": " + d.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbedDamage,
    ::testing::Values(
        ProbeDamage{"jpeg_no_eoi", "jpeg-baseline.jpg", [](auto& b) { b.resize(b.size() - 2); },
                    "the file is cut short"},
        ProbeDamage{"jpeg_progressive_no_eoi", "jpeg-progressive.jpg",
                    [](auto& b) { b.resize(b.size() - 2); }, "the file is cut short"},
        ProbeDamage{"jpeg_trailer_after_eoi", "jpeg-baseline.jpg",
                    [](auto& b) { append(b, kTrailer); }, nullptr},
        // The walk goes through every scan and the tables between them to the EOI.
        ProbeDamage{"jpeg_progressive_trailer_after_eoi", "jpeg-progressive.jpg",
                    [](auto& b) { append(b, kTrailer); }, nullptr},
        ProbeDamage{"jpeg_progressive_trailer_without_eoi", "jpeg-progressive.jpg",
                    [](auto& b) {
                        b.resize(b.size() - 2);
                        append(b, kTrailer);
                    },
                    "the file is cut short"},
        ProbeDamage{"jpeg_bad_length_between_scans", "jpeg-progressive.jpg",
                    [](auto& b) {
                        // The second scan's header, its length 0, and no EOI at the end.
                        const std::size_t sos = find(b, "\xFF\xDA", find(b, "\xFF\xDA") + 2);
                        b[sos + 2] = b[sos + 3] = 0;
                        b.resize(b.size() - 2);
                    },
                    "damaged JPEG data: a marker segment has a bad length"},
        ProbeDamage{"png_idat_bad_crc", "png-rgb-8.png",
                    [](auto& b) { b[find(b, "IDAT") + 20] ^= 0x10; },
                    "damaged PNG chunk (IDAT): bad CRC"},
        ProbeDamage{"png_iend_bad_crc", "png-rgb-8.png", [](auto& b) { b.back() ^= 1; },
                    "damaged PNG chunk (IEND): bad CRC"},
        // libpng drops an ancillary chunk with a bad CRC and reads on.
        ProbeDamage{"png_text_bad_crc", "png-rgb-8.png",
                    [](auto& b) { b[find(b, "tEXt") + 6] ^= 0x10; }, nullptr},
        ProbeDamage{"png_no_iend", "png-rgb-8.png", [](auto& b) { b.resize(b.size() - 12); },
                    "the file is cut short"},
        ProbeDamage{"png_idat_longer_than_the_file", "png-rgb-8.png",
                    [](auto& b) { b[find(b, "IDAT") - 3] = 0x7F; }, "the file is cut short"},
        ProbeDamage{"png_bytes_after_iend", "png-rgb-8.png", [](auto& b) { append(b, "junk"); },
                    nullptr},
        ProbeDamage{"gif_no_trailer", "gif-global.gif", [](auto& b) { b.pop_back(); },
                    "the file is cut short"},
        ProbeDamage{"gif_unknown_block", "gif-global.gif", [](auto& b) { b.back() = '\x99'; },
                    "damaged GIF data: unknown block type"},
        // Only the first frame is decoded, but the whole file must be there.
        ProbeDamage{"gif_last_frame_cut", "gif-animated.gif",
                    [](auto& b) { b.resize(b.size() - 6); }, "the file is cut short"},
        ProbeDamage{"gif_bytes_after_trailer", "gif-animated.gif",
                    [](auto& b) { append(b, "junk"); }, nullptr},
        ProbeDamage{"bmp_pixel_offset_past_the_end", "bmp-24.bmp",
                    [](auto& b) { putLe32(b, 10, static_cast<std::uint32_t>(b.size())); },
                    "the file is cut short"},
        ProbeDamage{"bmp_last_row_cut", "bmp-24.bmp", [](auto& b) { b.resize(b.size() - 4); },
                    "the file is cut short"},
        ProbeDamage{"bmp_last_row_without_padding", "bmp-24.bmp",
                    [](auto& b) { b.resize(b.size() - 3); }, nullptr},
        ProbeDamage{"bmp_rle_longer_than_the_file", "bmp-rle8.bmp",
                    [](auto& b) { putLe32(b, 34, static_cast<std::uint32_t>(b.size() - 117)); },
                    "the file is cut short"},
        // Without an image size, run-length data need only begin inside the file.
        ProbeDamage{"bmp_rle_without_size", "bmp-rle8.bmp", [](auto& b) { putLe32(b, 34, 0); },
                    nullptr},
        ProbeDamage{"bmp_rle_without_size_past_the_end", "bmp-rle8.bmp",
                    [](auto& b) {
                        putLe32(b, 34, 0);
                        putLe32(b, 10, static_cast<std::uint32_t>(b.size()));
                    },
                    "the file is cut short"}),
    [](const ::testing::TestParamInfo<ProbeDamage>& info) { return std::string(info.param.name); });

// A FIFO, a device and a socket named like pictures fail at once, whichever way they are read;
// a child process ends the test should anything wait on them.
TEST(PictureDecoder, OnlyRegularFilesAreRead) {
    const ScratchFolder folder("special");
    const fs::path fifo = folder.path() / "pipe.jpg";
    const fs::path device = folder.path() / "zero.bmp";
    const fs::path socketFile = folder.path() / "socket.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", device);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketFile.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketFile.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const std::string report = inChild([&] {
        alarm(20);
        std::string errors;
        for (const fs::path& file : {fifo, device, socketFile}) {
            const std::function<void()> reads[] = {
                [&] { readPictureSize(file); },
                [&] { decodePicture(file); },
                [&] { openPictureRows(file)->width(); },
            };
            for (const auto& read : reads) {
                try {
                    read();
                    errors += "read without error\n";
                } catch (const base::Error& e) {
                    errors += std::string(e.what()) + "\n";
                }
            }
        }
        return errors;
    });
    close(listener);
    std::string expected;
    for (const fs::path& file : {fifo, device, socketFile}) {
        for (int i = 0; i < 3; ++i) {
            expected += "Cannot read picture \"" + file.string() + "\": Not a regular file\n";
        }
    }
    EXPECT_EQ(report, expected);
}

// A progressive JPEG is decoded through the coefficients of the whole picture; when they do not
// fit beside the raster, both the probe and the decode say the picture is too large, before
// libjpeg finds no memory for them.
TEST(PictureDecoder, AProgressiveJpegTooLargeForItsCoefficientsIsTooLargeToLoad) {
    const ScratchFolder folder("progressive");
    std::vector<char> bytes = readBytes(kDecodeFixtures / "jpeg-progressive.jpg");
    // 4000 x 4000: a 48 MB raster fits under 64 MiB, not with 96 MB of coefficients besides.
    const std::size_t frame = find(bytes, "\xFF\xC2");
    for (const std::size_t at : {frame + 5, frame + 7}) {
        bytes[at] = static_cast<char>(4000 >> 8);
        bytes[at + 1] = static_cast<char>(4000 & 0xFF);
    }
    const fs::path file = folder.path() / "large-progressive.jpg";
    writeBytes(file, bytes.data(), bytes.size());
    const SmallMemoryLimit limit;
    const std::string message = "Cannot read picture \"" + file.string() +
                                "\": it declares 4000 x 4000 pixels, too large to load";
    for (const bool probe : {true, false}) {
        try {
            if (probe) {
                readPictureSize(file);
            } else {
                openPictureRows(file);
            }
            ADD_FAILURE() << (probe ? "probed" : "opened") << " without error";
        } catch (const base::Error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

struct LyingCase {
    const char* file;
    // What reading every row gives: the size and the first pixels that are not white (with how
    // many more there are), or part of the error.
    const char* outcome;
    // Part of what the size probe gives (the size, or the error); null when not checked.
    const char* probe = nullptr;
};

void PrintTo(const LyingCase& c, std::ostream* out) {
    *out << c.file;
}

class LyingHeader : public ::testing::TestWithParam<LyingCase> {};

// Each file claims far more pixels than its data holds (30000 x 30000, 2.7 GB as RGB, where the
// format allows) in at most some kilobytes. Read in pieces in a process whose data may grow by
// 64 MiB, it either decodes or fails with its reason; an allocation of the claimed size would
// fail there instead. The size probe is run there too.
TEST_P(LyingHeader, DecodesOrFailsWithoutMakingWhatTheHeaderClaims) {
    const fs::path file = kDecodeFixtures / "lying" / GetParam().file;
    TESSELLOR_SKIP_UNLESS_BUILT(file);
    ASSERT_LE(fs::file_size(file), 64u << 10);
    const std::string report = inChild([&] {
        setPictureMemoryLimitForTesting(std::uint64_t{8} << 30);  // the header's size passes
#if defined(TESSELLOR_SANITIZE)
        // The sanitizers keep freed memory aside and die when the limit refuses them more: there
        // the reading is checked, the bound in the plain build.
        limitDataGrowth(512u << 20);
#else
        limitDataGrowth(64u << 20);
#endif
        std::string probed;
        try {
            const PictureSize size = readPictureSize(file);
            probed = std::to_string(size.width) + " x " + std::to_string(size.height);
        } catch (const base::Error& e) {
            probed = e.what();
        }
        try {
            const std::unique_ptr<PictureRows> rows = rgbRows(file);
            const std::size_t rowBytes = static_cast<std::size_t>(rows->width()) * 3;
            const std::vector<std::uint8_t> white(rowBytes, 0xFF);
            std::vector<std::uint8_t> band(rowBytes * 5);
            std::string notWhite;
            std::uint64_t count = 0;
            for (int y = 0, n = 1; y < rows->height(); y += n, n = n % 5 + 1) {
                n = std::min(n, rows->height() - y);
                rows->read(band.data(), rowBytes, n);
                for (int i = 0; i < n; ++i) {
                    const std::uint8_t* row = band.data() + rowBytes * static_cast<std::size_t>(i);
                    if (std::memcmp(row, white.data(), rowBytes) == 0) {
                        continue;
                    }
                    for (std::size_t x = 0; x < rowBytes / 3; ++x) {
                        const std::uint8_t* p = row + x * 3;
                        if ((p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF) && ++count <= 4) {
                            notWhite += " (" + std::to_string(x) + ", " + std::to_string(y + i) +
                                        ") " + std::to_string(p[0]) + " " + std::to_string(p[1]) +
                                        " " + std::to_string(p[2]);
                        }
                    }
                }
            }
            if (count > 4) {
                notWhite += " and " + std::to_string(count - 4) + " more";
            }
            return std::to_string(rows->width()) + " x " + std::to_string(rows->height()) +
                   ", not white:" + (notWhite.empty() ? " none" : notWhite) + "\nprobe: " + probed;
        } catch (const base::Error& e) {
            return std::string(e.what()) + "\nprobe: " + probed;
        }
    });
    EXPECT_NE(report.find(GetParam().outcome), std::string::npos) << report;
    if (GetParam().probe != nullptr) {
        const std::size_t probed = report.find("\nprobe: ");
        EXPECT_NE(report.find(GetParam().probe, probed), std::string::npos) << report;
    }
    if (report.rfind("Cannot read picture", 0) == 0) {
        EXPECT_NE(report.find("\"" + file.string() + "\""), std::string::npos) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, LyingHeader,
    ::testing::Values(
        LyingCase{"gif-pixel-on-huge-screen.gif", "30000 x 30000, not white: (0, 0) 200 30 40"},
        LyingCase{"bmp-rle8-end-of-bitmap.bmp", "30000 x 30000, not white: none"},
        LyingCase{"gif-interlaced-short.gif",
                  "its data cannot fill the 30000 x 30000 pixels of its frame"},
        LyingCase{"png-interlaced-short.png",
                  "its data cannot fill the 30000 x 30000 pixels it declares"},
        LyingCase{"tiff-bottom-up-short.tif", "the data ends before strip 29999"},
        LyingCase{"tiff-bottom-up-deflate.tif", "Not enough data at scanline 0"},
        // A canvas whose first frame is one pixel, and a valid animation of 8 x 8
        // with a byte of each canvas side changed: only the first frame is decoded.
        LyingCase{"webp-anim-pixel-on-huge-canvas.webp",
                  "16000 x 16000, not white: (0, 0) 200 30 40\n", "16000 x 16000"},
        LyingCase{"webp-anim-two-bytes-changed.webp",
                  "15880 x 15880, not white: (0, 0) 20 180 90 (1, 0) 20 180 90 (2, 0) "
                  "20 180 90 (3, 0) 20 180 90 and 60 more\n",
                  "15880 x 15880"},
        LyingCase{"webp-lossy-claiming-16383.webp",
                  "its data cannot fill the 16383 x 16383 pixels it declares",
                  "its data cannot fill the 16383 x 16383 pixels it declares"},
        LyingCase{"heic-empty-grid.heic",
                  "its data cannot fill the 30000 x 30000 pixels of its grid",
                  "its data cannot fill the 30000 x 30000 pixels of its grid"},
        LyingCase{"heic-claiming-30000.heic",
                  "its data cannot fill the 30000 x 30000 pixels it declares",
                  "its data cannot fill the 30000 x 30000 pixels it declares"},
        // 1024 tiles sharing one tile's data: a real picture of 200 MB as RGB,
        // decoded a row of tiles at a time.
        LyingCase{"heic-one-tile-1024-times.heic", "8192 x 8192, not white: (0, 0) ",
                  "8192 x 8192"},
        LyingCase{"jxl-cut-16383.jxl", "the file is cut short", "the file is cut short"},
        // 7,000 extents, each the whole file: 400 MB if gathered.
        LyingCase{"heic-extents-over-the-whole-file.heic",
                  "damaged HEIF file (the data of item 1 is larger than the file)",
                  "damaged HEIF file (the data of item 1 is larger than the file)"},
        // 4,000 items of 65,535 extents each, their locations in 32 kB.
        LyingCase{"heic-extents-of-no-bytes.heic",
                  "damaged HEIF file (its item locations are damaged)",
                  "damaged HEIF file (its item locations are damaged)"}),
    [](const ::testing::TestParamInfo<LyingCase>& info) {
        std::string name = info.param.file;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

// libjxl aborts the process when an allocation for a frame fails. A flat 4000 x 3000 JPEG XL in
// a child whose address space may grow by 64 MiB (room for its 36 MB of pixels, not for the
// decoder's planes beside them) fails with its reason, listed all the same; with 2 GiB of room it
// decodes.
TEST(PictureDecoder, AJpegXlIsDecodedOnlyWithRoomForIt) {
#if defined(TESSELLOR_SANITIZE)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
    const fs::path file = kDecodeFixtures / "memory" / "jxl-flat-4000x3000.jxl";
    TESSELLOR_SKIP_UNLESS_BUILT(file);
    const auto underLimit = [&](std::uint64_t room) {
        return inChild([&] {
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = static_cast<std::uint64_t>(statusKib("VmSize:")) * 1024 + room;
            setrlimit(RLIMIT_AS, &limit);
            const PictureSize size = readPictureSize(file);
            std::string report = std::to_string(size.width) + " x " + std::to_string(size.height);
            try {
                const std::unique_ptr<PictureRows> rows = openPictureRows(file);
                std::vector<std::uint8_t> row(static_cast<std::size_t>(rows->width()) *
                                              rows->format().bytesPerPixel());
                for (int y = 0; y < rows->height(); ++y) {
                    rows->read(row.data(), row.size(), 1);
                }
                return report + ", decoded";
            } catch (const base::Error& e) {
                return report + ", " + e.what();
            }
        });
    };
    EXPECT_EQ(
        underLimit(std::uint64_t{64} << 20),
        "4000 x 3000, Cannot read picture \"" + file.string() + "\": not enough memory to load it");
    EXPECT_EQ(underLimit(std::uint64_t{2} << 30), "4000 x 3000, decoded");
}

// Pictures of a real size, made here with the pixels they must decode to.
struct MadePicture {
    std::vector<std::uint8_t> bytes;
    Raster expected;
};

void put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::array<std::uint8_t, 3> patternAt(int x, int y) {
    return {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x + y * 3),
            static_cast<std::uint8_t>(x * y)};
}

void paint(Raster& raster, int x, int y, const std::array<std::uint8_t, 3>& color) {
    std::memcpy(raster.pixel(x, y), color.data(), 3);
}

constexpr int kMadeWidth = 3000;
constexpr int kMadeHeight = 2000;

// A bottom-up bitmap with an info header; `extra` (masks, palette) sits before the pixels.
std::vector<std::uint8_t> bmpFile(int bits, std::uint32_t compression,
                                  const std::vector<std::uint8_t>& extra,
                                  const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> out = {'B', 'M'};
    const auto offset = static_cast<std::uint32_t>(14 + 40 + extra.size());
    put32(out, static_cast<std::uint32_t>(offset + pixels.size()));
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, kMadeWidth);
    put32(out, kMadeHeight);
    put16(out, 1);
    put16(out, static_cast<unsigned>(bits));
    put32(out, compression);
    for (int i = 0; i < 5; ++i) {
        put32(out, 0);  // image size, resolution, colours used and important
    }
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

MadePicture bottomUpBmp() {
    MadePicture made{{}, Raster(kMadeWidth, kMadeHeight)};
    std::vector<std::uint8_t> pixels;
    for (int y = kMadeHeight - 1; y >= 0; --y) {
        for (int x = 0; x < kMadeWidth; ++x) {
            const auto color = patternAt(x, y);
            pixels.insert(pixels.end(), {color[2], color[1], color[0]});
            paint(made.expected, x, y, color);
        }
        pixels.resize((pixels.size() + 3) / 4 * 4);
    }
    made.bytes = bmpFile(24, 0, {}, pixels);
    return made;
}

// 32 bits with an alpha mask, every alpha zero but one pixel's in the file's last row: the
// channel is alpha after all, so the rest blends to white.
MadePicture alphaInTheLastStoredRow() {
    MadePicture made{{}, Raster(kMadeWidth, kMadeHeight)};
    std::vector<std::uint8_t> masks;
    for (const std::uint32_t mask : {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}) {
        put32(masks, mask);
    }
    std::vector<std::uint8_t> pixels;
    for (int y = kMadeHeight - 1; y >= 0; --y) {
        for (int x = 0; x < kMadeWidth; ++x) {
            const auto color = patternAt(x, y);
            const std::uint8_t alpha = x == 5 && y == 0 ? 255 : 0;
            pixels.insert(pixels.end(), {color[2], color[1], color[0], alpha});
        }
    }
    paint(made.expected, 5, 0, patternAt(5, 0));
    made.bytes = bmpFile(32, 6, masks, pixels);
    return made;
}

// Sparse run-length data: runs, literal runs, moves right and up, runs past the right edge,
// empty rows and an end of bitmap below the top.
MadePicture sparseRle(bool rle8) {
    MadePicture made{{}, Raster(kMadeWidth, kMadeHeight)};
    std::vector<std::uint8_t> palette;
    std::vector<std::array<std::uint8_t, 3>> colors;
    for (int i = 0; i < 16; ++i) {
        colors.push_back(patternAt(i, i * 5));
        palette.insert(palette.end(), {colors.back()[2], colors.back()[1], colors.back()[0], 0});
    }
    std::vector<std::uint8_t> data;
    int x = 0;
    const auto mark = [&](int storedRow, int index) {
        if (x < kMadeWidth) {
            paint(made.expected, x, kMadeHeight - 1 - storedRow, colors[index]);
        }
        ++x;
    };
    const auto run = [&](int y, int count, int first, int second) {
        data.insert(data.end(), {static_cast<std::uint8_t>(count),
                                 static_cast<std::uint8_t>(rle8 ? first : first << 4 | second)});
        for (int k = 0; k < count; ++k) {
            mark(y, rle8 || k % 2 == 0 ? first : second);
        }
    };
    int y = 0;
    while (y < kMadeHeight - 5) {
        if (y % 5 == 0 || x > 0) {
            if (const int right = (y * 13) % 200; right > 0) {
                data.insert(data.end(), {0, 2, static_cast<std::uint8_t>(right), 0});
                x += right;
            }
            run(y, 1 + y % 255, y % 16, (y + 7) % 16);
            const int literal = 3 + y % 50;
            data.insert(data.end(), {0, static_cast<std::uint8_t>(literal)});
            const std::size_t start = data.size();
            for (int k = 0; k < literal; ++k) {
                const int index = (y + k) % 16;
                if (rle8) {
                    data.push_back(static_cast<std::uint8_t>(index));
                } else if (k % 2 == 0) {
                    data.push_back(static_cast<std::uint8_t>(index << 4));
                } else {
                    data.back() |= static_cast<std::uint8_t>(index);
                }
                mark(y, index);
            }
            if ((data.size() - start) % 2 != 0) {
                data.push_back(0);
            }
            while (y % 25 == 0 && x < kMadeWidth) {
                run(y, 255, 3, 12);
            }
        }
        if (y % 3 == 0) {
            data.insert(data.end(), {0, 2, 5, 1});  // move right 5 and up one row
            x += 5;
        } else {
            data.insert(data.end(), {0, 0});
            x = 0;
        }
        ++y;
    }
    data.insert(data.end(), {0, 1});
    made.bytes = bmpFile(rle8 ? 8 : 4, rle8 ? 1 : 2, palette, data);
    return made;
}

// An RGB TIFF stored bottom-up (orientation 4) in strips of `rowsPerStrip`, uncompressed or
// PackBits.
MadePicture bottomUpTiff(int rowsPerStrip, bool packBits) {
    MadePicture made{{}, Raster(kMadeWidth, kMadeHeight)};
    std::vector<std::vector<std::uint8_t>> strips;
    for (int first = 0; first < kMadeHeight; first += rowsPerStrip) {
        std::vector<std::uint8_t> raw;
        for (int stored = first; stored < std::min(kMadeHeight, first + rowsPerStrip); ++stored) {
            const int y = kMadeHeight - 1 - stored;
            for (int x = 0; x < kMadeWidth; ++x) {
                const auto color = patternAt(x, y);
                raw.insert(raw.end(), color.begin(), color.end());
                paint(made.expected, x, y, color);
            }
        }
        if (!packBits) {
            strips.push_back(std::move(raw));
            continue;
        }
        std::vector<std::uint8_t> packed;
        for (std::size_t k = 0; k < raw.size(); k += 128) {
            const std::size_t n = std::min<std::size_t>(128, raw.size() - k);
            packed.push_back(static_cast<std::uint8_t>(n - 1));  // n literal bytes
            packed.insert(packed.end(), raw.begin() + static_cast<std::ptrdiff_t>(k),
                          raw.begin() + static_cast<std::ptrdiff_t>(k + n));
        }
        strips.push_back(std::move(packed));
    }
    const auto count = static_cast<std::uint32_t>(strips.size());
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    constexpr std::uint16_t kShort = 3, kLong = 4;
    constexpr std::uint32_t kEntries = 11;
    // The header, the directory, then the bits per sample, the strip offsets and counts and the
    // strips themselves.
    const std::uint32_t extra = 8 + 2 + kEntries * 12 + 4;
    const std::uint32_t offsets = extra + 6;
    const std::uint32_t counts = offsets + 4 * count;
    std::uint32_t position = counts + 4 * count;
    const std::vector<Entry> entries = {
        {256, kLong, 1, kMadeWidth},
        {257, kLong, 1, kMadeHeight},
        {258, kShort, 3, extra},
        {259, kShort, 1, packBits ? 32773u : 1u},
        {262, kShort, 1, 2},
        {273, kLong, count, count == 1 ? position : offsets},
        {274, kShort, 1, 4},
        {277, kShort, 1, 3},
        {278, kLong, 1, static_cast<std::uint32_t>(rowsPerStrip)},
        {279, kLong, count, count == 1 ? static_cast<std::uint32_t>(strips[0].size()) : counts},
        {284, kShort, 1, 1}};
    std::vector<std::uint8_t>& out = made.bytes;
    out = {'I', 'I', 42, 0};
    put32(out, 8);
    put16(out, kEntries);
    for (const Entry& entry : entries) {
        put16(out, entry.tag);
        put16(out, entry.type);
        put32(out, entry.count);
        put32(out, entry.value);  // a lone SHORT sits in the low half, little-endian
    }
    put32(out, 0);
    for (int i = 0; i < 3; ++i) {
        put16(out, 8);
    }
    std::vector<std::uint8_t> sizes;
    for (const auto& strip : strips) {
        put32(out, position);
        put32(sizes, static_cast<std::uint32_t>(strip.size()));
        position += static_cast<std::uint32_t>(strip.size());
    }
    out.insert(out.end(), sizes.begin(), sizes.end());
    for (const auto& strip : strips) {
        out.insert(out.end(), strip.begin(), strip.end());
    }
    return made;
}

struct MadeCase {
    const char* name;
    MadePicture (*make)();
};

void PrintTo(const MadeCase& c, std::ostream* out) {
    *out << c.name;
}

class MadePictureTest : public ::testing::TestWithParam<MadeCase> {};

// Read in pieces as a split reads them, and whole, from the file's bytes in memory.
TEST_P(MadePictureTest, ReadInPiecesGivesEveryPixelAsTheWholeDecode) {
    const MadePicture made = GetParam().make();
    const std::span<const std::uint8_t> bytes(made.bytes);
    const auto samePixels = [&](const Raster& raster, const char* how) {
        ASSERT_EQ(raster.width(), made.expected.width()) << how;
        ASSERT_EQ(raster.height(), made.expected.height()) << how;
        for (int y = 0; y < raster.height(); ++y) {
            ASSERT_EQ(std::memcmp(raster.row(y), made.expected.row(y),
                                  static_cast<std::size_t>(raster.width()) * 3),
                      0)
                << how << ": row " << y << " differs";
        }
    };
    const std::unique_ptr<PictureRows> rows = rgbRows(bytes, GetParam().name);
    samePixels(piecesOf(*rows), "in pieces");
    samePixels(decodePicture(bytes, GetParam().name), "whole");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MadePictureTest,
    ::testing::Values(MadeCase{"bottom-up.bmp", bottomUpBmp},
                      MadeCase{"alpha-in-the-last-stored-row.bmp", alphaInTheLastStoredRow},
                      MadeCase{"sparse-rle8.bmp", [] { return sparseRle(true); }},
                      MadeCase{"sparse-rle4.bmp", [] { return sparseRle(false); }},
                      MadeCase{"bottom-up-strips.tif", [] { return bottomUpTiff(7, false); }},
                      // One strip of 18 MB: first shown to fill its buffer as it doubles.
                      MadeCase{"bottom-up-one-packbits-strip.tif",
                               [] { return bottomUpTiff(kMadeHeight, true); }}),
    [](const ::testing::TestParamInfo<MadeCase>& info) {
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

// A 4000 x 3000 lossy WebP (36 MB as RGB) read 16 rows at a time takes a band and what libwebp
// works with, never the picture: the decoder is fed the file a block at a time and the rows it
// has given back are let go. Measured as the resident memory a child process gains.
TEST(StreamedRows, ALossyWebPIsReadWithoutHoldingThePicture) {
    TESSELLOR_SKIP_UNLESS_BUILT("picture.webp");
#if defined(TESSELLOR_SANITIZE)
    GTEST_SKIP() << "the sanitizers' own bookkeeping counts as resident memory";
#endif
    constexpr int kWidth = 4000;
    constexpr int kHeight = 3000;
    const std::string report = inChild([&] {
        OutputFile file = OutputFile::inMemory("picture.webp");
        {
            const std::unique_ptr<RowEncoder> encoder =
                tileCodecFor(".webp").startEncoder({kWidth, kHeight}, file, {});
            std::vector<std::uint8_t> band(static_cast<std::size_t>(kWidth) * 3 * 100);
            for (int top = 0; top < kHeight; top += 100) {
                for (std::size_t i = 0; i < band.size(); ++i) {
                    band[i] = static_cast<std::uint8_t>(i % 251 + top / 100 * 7 + (i * 7919) % 13);
                }
                encoder->add({band.data(), kWidth, 100, static_cast<std::size_t>(kWidth) * 3});
            }
            encoder->finish();
        }
        const ByteBuffer bytes = file.takeBytes();
        {
            std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
        }
        const std::int64_t before = statusKib("VmRSS:");
        const std::unique_ptr<PictureRows> rows =
            openPictureRows({bytes.data(), bytes.size()}, "picture.webp");
        std::vector<std::uint8_t> band(static_cast<std::size_t>(kWidth) * 3 * 16);
        for (int y = 0; y < rows->height(); y += 16) {
            rows->read(band.data(), static_cast<std::size_t>(kWidth) * 3,
                       std::min(16, rows->height() - y));
        }
        return std::to_string(statusKib("VmHWM:") - before);
    });
    const std::int64_t gained = std::stoll(report.empty() ? "-1" : report);
    EXPECT_GE(gained, 0);
    EXPECT_LE(gained, 8 * 1024) << "KiB, against 35156 KiB for the picture";
}

}  // namespace
}  // namespace tessellor::codecs
