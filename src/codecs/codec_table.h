#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codecs/decode_support.h"
#include "codecs/encoder_options.h"
#include "codecs/output_file.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "codecs/pixel_format.h"
#include "codecs/row_encoder.h"
#include "codecs/source_cut.h"

namespace tessellor::codecs {

// Whether a format's tiles lose nothing of their pixels.
enum class Lossless { never, always, fromExactSource };

// What a tile keeps of a source's transparency.
enum class Transparency { overWhite, oneClearColour, alpha };

// A quality setting: from `minimum` (smallest file) to `maximum` (best picture), `standard`
// unless another is asked for.
struct QualityRange {
    int minimum = kMinQuality;
    int maximum = kMaxQuality;
    int standard = kDefaultQuality;

    friend bool operator==(const QualityRange&, const QualityRange&) = default;
};

// What a tile keeps of its source, where the source has it.
struct Kept {
    bool grey = false;  // a grey picture stays grey rather than RGB
    Transparency transparency = Transparency::overWhite;
    int bits = 8;  // of a source's 16 bits a sample: 8, 10 or 16
    bool iccProfile = false;
    bool resolution = false;
};

// What Tessellor knows of one picture format: the one place that maps extensions to readers
// and encoders, says what an encoder needs, and what the rest of the program tells the user of
// the format. A format is added here and in its codec files, nowhere else.
struct Codec {
    // As menus, help texts and messages name the format.
    std::string_view name;
    // Small letters, dot included; the first is the one tiles of this format are given.
    std::initializer_list<std::string_view> extensions;
    // The media types of its files, as the desktop's launcher entry declares them.
    std::initializer_list<std::string_view> mediaTypes;
    // The open dialog's filter name ("Portable Network Graphics"), and the format's places among
    // the dialog's filters and in its "All Image Files" patterns: orders of their own, older
    // than this table's.
    std::string_view filterName;
    int filterOrder = 0;
    int allFilesOrder = 0;

    // Opens a picture for reading its rows top-down; the header is read and checked. A reader
    // that can turn the picture upright by the order it reads in does so when asked, and leaves
    // in its metadata what orientation is still to be applied; others leave it all.
    std::unique_ptr<PictureRows> (*openRows)(PictureInput input, Orient orient);
    // The picture's size, from its header where the format allows.
    PictureSize (*readSize)(PictureInput input);
    // Whether a file's first bytes begin as this format's files do (see file_signatures.h): a
    // picture is read as what it is, whatever its name says.
    bool (*begins)(std::span<const std::uint8_t> head) = nullptr;
    // Opens the picture decoded at a smaller size as it is read, where the format can: rows
    // whose longer side still reaches `coverSide`, the picture scaled alike, orientation left as
    // openRows leaves it. Null where the format decodes only at its whole size.
    std::unique_ptr<PictureRows> (*openReducedRows)(PictureInput input, int coverSide) = nullptr;
    // The small copy of its picture the file keeps (a HEIF thumbnail), or null when it has none;
    // null in the table where the format keeps none.
    std::unique_ptr<PictureRows> (*openThumbnailRows)(PictureInput input) = nullptr;
    // An animated file is read: its first frame is the picture.
    bool readsAnimation = false;

    // Starts a file as `spec` describes, which takes its rows a few at a time, encoded with what
    // of `options` applies to the format. The PictureSpec's pixel format is one tileFormat
    // gives.
    std::unique_ptr<RowEncoder> (*startEncoder)(const PictureSpec& spec, OutputFile& file,
                                                const EncoderOptions& options);
    // The quality tiles are written at, from the options; formats without one ignore it.
    std::optional<QualityRange> quality = std::nullopt;
    Lossless lossless = Lossless::never;
    Kept kept;
    // The widest or tallest tile its files hold, as its encoder and format allow. PNG (31-bit
    // sides), TIFF (32-bit) and BMP (signed 32-bit; its encoder checks the file's 4 GiB) take any
    // side an int holds.
    int largestSide = std::numeric_limits<int>::max();

    // The encoder keeps every pixel of its tile until it is finished (a palette made from them, a
    // library that takes a picture whole), at most as many bytes as the rows it is given. GIF
    // keeps a tile handed over in pieces in an unnamed file beside it, so its figure is an upper
    // bound.
    bool encoderHoldsTile = false;
    // Files one encoder holds open while its tile's rows come in pieces: its own, and any it
    // keeps the rows in until the end.
    int filesPerEncoder = 1;
    // Working memory of one encoder, and what it adds for each pixel of a tile's width. For an
    // encoder that keeps its tile, the working memory exists only while it finishes.
    std::size_t encoderBytes = 0;
    std::size_t encoderBytesPerColumn = 0;
    // What an encoder that keeps its tile adds while it finishes, for each pixel of the tile.
    std::size_t encoderBytesPerPixel = 0;
    // The figures are for 24-bit pixels; wider ones take as much more.

    // Tiles of this format cut without loss from a source of the same format, straight from its
    // encoded data, where they start on its grid: the grid, from the source's header, and the
    // cut, which holds what `CutGrid::sourceBytes` says once read and is null past
    // `memoryLimit`. None when null, or when they give none for that source.
    std::optional<CutGrid> (*readCutGrid)(PictureInput input, Orient orient) = nullptr;
    std::unique_ptr<SourceCut> (*openCut)(PictureInput input, Orient orient,
                                          std::uint64_t memoryLimit) = nullptr;

    // The pixel format its files are written from, for a source in `source`: the closest the
    // format holds.
    PixelFormat tileFormat(PixelFormat source) const;
    // The most bytes one encoder takes for a tile of `width` x `height` pixels of `format`: what
    // it keeps and, while it finishes, what it works with.
    std::size_t encoderMemory(int width, int height, PixelFormat format) const;
    // What one encoder holds while the rows of its tile are still coming.
    std::size_t encoderHeldMemory(int width, int height, PixelFormat format) const;
};

// Every format this build reads and writes, in the order they are offered.
std::span<const Codec> allCodecs();

// The format of files with this extension (".JPG" and ".jpg" alike), or null.
const Codec* codecForExtension(std::string_view extension);
// The format of a picture file by its name's extension; throws
// "Unknown picture file extension (.<ext>)" when none has it, and ""<file>" has no file extension"
// for a name without one (or ending in its dot).
const Codec& codecForFile(const std::filesystem::path& file);
// The format whose files begin as `head` does, or null.
const Codec* codecForContent(std::span<const std::uint8_t> head);
// The format a picture is read as: the one its first bytes say, whatever its name says; when no
// format knows them (or the input cannot be read twice, a pipe), the one its name says, whose
// reader then tells what is wrong. Throws as codecForFile when the name's extension is no
// format's. Leaves the input at its start.
const Codec& codecForPicture(PictureInput& input);
// The encoder for tiles written under `extension`, compared exactly: a tile under a name of no
// known format is a BMP file.
const Codec& tileCodecFor(std::string_view extension);

// The quality the formats that take one share.
QualityRange tileQuality();
// Those formats as the help and the quality dialog name them: "JPEG, lossy WebP and HEIC", where
// "lossy" marks a format whose tiles of an exact source are lossless instead.
std::string qualityFormatNames();
// Every extension, without its dot, in the table's order: "jpg, jpeg, png" with `lastSeparator`
// " or " before the last.
std::string extensionList(std::string_view lastSeparator = ", ");
// The names of the formats whose tiles are always lossless ("PNG, GIF and BMP"), and of those
// whose tiles are lossless from an exact source.
std::string losslessFormatNames(Lossless lossless);
// The names of all formats: "JPEG, PNG or BMP".
std::string formatNames(std::string_view lastSeparator = " or ");

}  // namespace tessellor::codecs
