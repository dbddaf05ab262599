#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "codecs/decode_support.h"
#include "codecs/encoder_options.h"
#include "codecs/output_file.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "codecs/row_encoder.h"

namespace tessellor::codecs {

// What Tessellor knows of one picture format: the one place that maps extensions to readers
// and encoders, and says what an encoder needs.
struct Codec {
    std::string_view name;
    // Small letters, dot included; the first is the one tiles of this format are given.
    std::initializer_list<std::string_view> extensions;

    // Opens a picture for reading its rows top-down; the header is read and checked. A reader
    // that can turn the picture upright by the order it reads in does so when asked, and leaves
    // in its metadata what orientation is still to be applied; others leave it all.
    std::unique_ptr<PictureRows> (*openRows)(PictureInput input, Orient orient);
    // The picture's size, from its header where the format allows.
    PictureSize (*readSize)(PictureInput input);

    // The pixel format its files are written from, for a source in `source`: the closest the
    // format holds.
    PixelFormat (*tileFormat)(PixelFormat source);
    // Starts a file as `spec` describes, which takes its rows a few at a time, encoded with what
    // of `options` applies to the format. The PictureSpec's pixel format is one
    // tileFormat gives.
    std::unique_ptr<RowEncoder> (*startEncoder)(const PictureSpec& spec, OutputFile& file,
                                                const EncoderOptions& options);
    // The encoder keeps every pixel of its tile until it is finished (a palette made from them, a
    // library that takes a picture whole), at most as many bytes as the rows it is given.
    bool encoderHoldsTile = false;
    // Working memory of one encoder, and what it adds for each pixel of a tile's width. For an
    // encoder that keeps its tile, the working memory exists only while it finishes.
    std::size_t encoderBytes = 0;
    std::size_t encoderBytesPerColumn = 0;
    // What an encoder that keeps its tile adds while it finishes, for each pixel of the tile.
    std::size_t encoderBytesPerPixel = 0;
    // The figures are for 24-bit pixels; wider ones take as much more.

    // The most bytes one encoder takes for a tile of `width` x `height` pixels of `format`: what
    // it keeps and, while it finishes, what it works with.
    std::size_t encoderMemory(int width, int height, PixelFormat format) const;
    // What one encoder holds while the rows of its tile are still coming.
    std::size_t encoderHeldMemory(int width, int height, PixelFormat format) const;
};

// Every format, in the order they are offered.
std::span<const Codec> allCodecs();

// The format of files with this extension (".JPG" and ".jpg" alike), or null.
const Codec* codecForExtension(std::string_view extension);
// The format of a picture file by its name's extension; throws
// "Unknown picture file extension (.<ext>)" when none has it.
const Codec& codecForFile(const std::filesystem::path& file);
// The encoder for tiles written under `extension`, compared exactly: a tile under a name of no
// known format is a BMP file.
const Codec& tileCodecFor(std::string_view extension);

}  // namespace tessellor::codecs
