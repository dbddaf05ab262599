#include "codecs/tiff_decoder.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "codecs/colour_profile.h"
#include "codecs/decode_support.h"

namespace tessellor::codecs {

namespace {

// Rows of 32-bit pixels that libtiff's RGBA interface fills at a time; whole strips or tiles
// are read at once unless that would take more than this.
constexpr std::uint64_t kMaxBandBytes = 16u << 20;
// A strip or tile that decodes to more than this is made only once its data has shown that it
// fills it.
constexpr std::uint64_t kUnprovenBytes = 16u << 20;
// A row of tiles is turned into RGB rows at once when these take no more than this; taller
// tiles are decoded again for each band of rows.
constexpr std::uint64_t kMaxTileBandBytes = 32u << 20;

// libtiff reports through these instead of stderr; the first error is the one shown.
struct TiffMessages {
    std::string name;  // as handed to libtiff, which starts some messages with it
    std::string error;
};

// One line, without the file's name, which libtiff puts in some messages ("name: Bad value",
// "Warning name; Tag"): the error names the file already.
std::string messageText(const TiffMessages& messages, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string_view rest(text);
    std::string line;
    while (!rest.empty()) {
        if (!messages.name.empty() && rest.starts_with(messages.name) &&
            (rest.substr(messages.name.size()).starts_with(": ") ||
             rest.substr(messages.name.size()).starts_with("; "))) {
            rest.remove_prefix(messages.name.size() + 2);
            continue;
        }
        const char c = rest.front();
        rest.remove_prefix(1);
        if (std::isspace(static_cast<unsigned char>(c)) == 0) {
            line += c;
        } else if (!line.empty() && line.back() != ' ') {
            line += ' ';
        }
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

// libtiff goes on after an error it calls a warning (a NumberOfInks it adapts, say).
int onError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->error.empty()) {
        std::string text = messageText(*messages, format, args);
        if (!text.starts_with("Warning ")) {
            messages->error = std::move(text);
        }
    }
    return 1;
}

// Warnings are mostly benign (unknown tags, odd counts), but an I/O error while reading a tag
// means the file ends early and libtiff would go on without the tag (a palette turning grey).
int onWarning(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    const std::string text = messageText(*messages, format, args);
    if (messages->error.empty() && text.find("IO error") != std::string::npos) {
        messages->error = text;
    }
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};

// A picture in memory as libtiff reads a file: a position that may pass the end, and the bytes
// handed out as a mapped file, so that libtiff takes the same paths as for a real one.
struct MemoryFile {
    std::span<const std::uint8_t> bytes;
    std::uint64_t position = 0;
};

tmsize_t readMemory(thandle_t handle, void* out, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0 || file->position >= file->bytes.size()) {
        return 0;
    }
    const auto count = static_cast<tmsize_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(size), file->bytes.size() - file->position));
    std::memcpy(out, file->bytes.data() + file->position, static_cast<std::size_t>(count));
    file->position += static_cast<std::uint64_t>(count);
    return count;
}

tmsize_t writeMemory(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    const std::uint64_t base = whence == SEEK_CUR   ? file->position
                               : whence == SEEK_END ? file->bytes.size()
                                                    : 0;
    std::uint64_t position = 0;
    if (__builtin_add_overflow(base, offset, &position) || position > INT64_MAX) {
        return static_cast<toff_t>(-1);
    }
    file->position = position;
    return position;
}

int closeMemory(thandle_t) {
    return 0;
}

toff_t sizeOfMemory(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->bytes.size();
}

int mapMemory(thandle_t handle, void** base, toff_t* size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->bytes.empty()) {
        return 0;  // as mmap fails on an empty file
    }
    // Opened for reading only: libtiff never writes through the mapping.
    *base = const_cast<std::uint8_t*>(file->bytes.data());
    *size = file->bytes.size();
    return 1;
}

void unmapMemory(thandle_t, void*, toff_t) {}

// How a picture's samples give its colour, for the kinds read here sample by sample rather than
// through libtiff's RGBA interface: grey, RGB, palette and CMYK in whole or floating-point
// samples of any usual size, with alpha of either kind.
enum class Colour : std::uint8_t { Grey, InvertedGrey, Rgb, Palette, Cmyk };
enum class Alpha : std::uint8_t { None, Straight, Premultiplied };

struct SampleLayout {
    Colour colour = Colour::Grey;
    Alpha alpha = Alpha::None;
    std::uint16_t bits = 8;
    bool isFloat = false;
    std::uint16_t samplesPerPixel = 1;
    // The samples read, colour first and then alpha, as indexes into a pixel's samples.
    std::vector<std::uint16_t> samples;
    bool separatePlanes = false;
};

// The layout when its samples can be read here; otherwise the RGBA interface reads the picture
// (YCbCr, CIE L*a*b*, LogLuv, old-style JPEG, signed samples) or tells why it cannot.
std::optional<SampleLayout> sampleLayoutOf(TIFF* tiff) {
    std::uint16_t photometric = 0;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
        return std::nullopt;
    }
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    SampleLayout layout;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (compression == COMPRESSION_OJPEG) {
        return std::nullopt;
    }
    std::uint16_t colourSamples = 1;
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
            layout.colour = Colour::Grey;
            break;
        case PHOTOMETRIC_MINISWHITE:
            layout.colour = Colour::InvertedGrey;
            break;
        case PHOTOMETRIC_RGB:
            layout.colour = Colour::Rgb;
            colourSamples = 3;
            break;
        case PHOTOMETRIC_PALETTE:
            layout.colour = Colour::Palette;
            break;
        case PHOTOMETRIC_SEPARATED: {
            std::uint16_t inkSet = INKSET_CMYK;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
            if (inkSet != INKSET_CMYK) {
                return std::nullopt;
            }
            layout.colour = Colour::Cmyk;
            colourSamples = 4;
            break;
        }
        default:
            return std::nullopt;
    }
    layout.isFloat = format == SAMPLEFORMAT_IEEEFP;
    const std::uint16_t bits = layout.bits;
    const bool usualBits =
        layout.isFloat ? bits == 16 || bits == 32 || bits == 64
                       : (format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID) &&
                             (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 ||
                              (bits == 32 && layout.colour != Colour::Palette));
    if (!usualBits || (layout.isFloat && layout.colour == Colour::Palette)) {
        return std::nullopt;
    }
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    if (extraCount > layout.samplesPerPixel ||
        layout.samplesPerPixel - extraCount < colourSamples) {
        return std::nullopt;
    }
    for (std::uint16_t i = 0; i < colourSamples; ++i) {
        layout.samples.push_back(i);
    }
    // An extra sample of unspecified meaning is not taken for transparency: it is often a saved
    // selection or another channel of no concern to the picture's look.
    for (std::uint16_t i = 0; i < extraCount; ++i) {
        if (extraKinds[i] == EXTRASAMPLE_ASSOCALPHA || extraKinds[i] == EXTRASAMPLE_UNASSALPHA) {
            layout.alpha =
                extraKinds[i] == EXTRASAMPLE_ASSOCALPHA ? Alpha::Premultiplied : Alpha::Straight;
            layout.samples.push_back(
                static_cast<std::uint16_t>(layout.samplesPerPixel - extraCount + i));
            break;
        }
    }
    layout.separatePlanes = planar == PLANARCONFIG_SEPARATE && layout.samplesPerPixel > 1;
    return layout;
}

// Samples become 16-bit values, 0 to 65535, whatever their size or kind; colours are worked
// out at that precision and rounded to 8 bits once, at the end.
using Unpack = void (*)(const std::uint8_t* row, std::size_t first, std::size_t step, int count,
                        std::uint16_t* out);

template <int Bits>
void unpackPacked(const std::uint8_t* row, std::size_t first, std::size_t step, int count,
                  std::uint16_t* out) {
    constexpr unsigned kMax = (1u << Bits) - 1;
    for (int i = 0; i < count; ++i) {
        const std::size_t bit = (first + static_cast<std::size_t>(i) * step) * Bits;
        const unsigned value = (row[bit / 8] >> (8 - Bits - bit % 8)) & kMax;
        out[i] = static_cast<std::uint16_t>(value * (65535 / kMax));
    }
}

template <typename Sample>
Sample sampleAt(const std::uint8_t* row, std::size_t index) {
    Sample value;
    std::memcpy(&value, row + index * sizeof(Sample), sizeof(Sample));
    return value;
}

void unpack8(const std::uint8_t* row, std::size_t first, std::size_t step, int count,
             std::uint16_t* out) {
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint16_t>(row[first + static_cast<std::size_t>(i) * step] * 257);
    }
}

void unpack16(const std::uint8_t* row, std::size_t first, std::size_t step, int count,
              std::uint16_t* out) {
    for (int i = 0; i < count; ++i) {
        out[i] = sampleAt<std::uint16_t>(row, first + static_cast<std::size_t>(i) * step);
    }
}

void unpack32(const std::uint8_t* row, std::size_t first, std::size_t step, int count,
              std::uint16_t* out) {
    for (int i = 0; i < count; ++i) {
        const std::uint64_t value =
            sampleAt<std::uint32_t>(row, first + static_cast<std::size_t>(i) * step);
        out[i] = static_cast<std::uint16_t>((value + 32768) / 65537);  // 65535 * 65537 = 2^32 - 1
    }
}

// Clamped to 0..1; NaN is 0. Halves round up, so that the 8-bit value is exactly round(v * 255).
std::uint16_t floatUnit(double value) {
    if (!(value > 0)) {
        return 0;
    }
    if (value >= 1) {
        return 65535;
    }
    return static_cast<std::uint16_t>(value * 65535 + 0.5);
}

float halfToFloat(std::uint16_t half) {
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    float magnitude = 0;
    if (exponent == 0) {
        magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        magnitude = mantissa == 0 ? INFINITY : NAN;
    } else {
        magnitude = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
    }
    return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

template <typename Sample>
void unpackFloat(const std::uint8_t* row, std::size_t first, std::size_t step, int count,
                 std::uint16_t* out) {
    for (int i = 0; i < count; ++i) {
        const Sample value = sampleAt<Sample>(row, first + static_cast<std::size_t>(i) * step);
        if constexpr (std::is_same_v<Sample, std::uint16_t>) {
            out[i] = floatUnit(halfToFloat(value));
        } else {
            out[i] = floatUnit(value);
        }
    }
}

Unpack unpackFor(const SampleLayout& layout) {
    if (layout.isFloat) {
        return layout.bits == 16   ? unpackFloat<std::uint16_t>
               : layout.bits == 32 ? unpackFloat<float>
                                   : unpackFloat<double>;
    }
    switch (layout.bits) {
        case 1:
            return unpackPacked<1>;
        case 2:
            return unpackPacked<2>;
        case 4:
            return unpackPacked<4>;
        case 8:
            return unpack8;
        case 16:
            return unpack16;
        default:
            return unpack32;
    }
}

// Rounded: unit / 257, whose fraction is never one half.
std::uint8_t to8(unsigned unit) {
    return static_cast<std::uint8_t>((unit + 128) / 257);
}

// The pixel format a layout's samples are handed out in: grey stays grey, alpha stays (straight),
// and samples of more than 8 bits, or floats, become 16-bit. So does CMYK with alpha, whose
// colours are worked out finer than 8 bits hold before they are made straight.
PixelFormat pixelFormatOf(const SampleLayout& layout) {
    const bool grey = layout.colour == Colour::Grey || layout.colour == Colour::InvertedGrey;
    const bool eightBit = layout.bits <= 8 && !layout.isFloat &&
                          !(layout.colour == Colour::Cmyk && layout.alpha != Alpha::None);
    const int bits = eightBit ? 8 : 16;
    return PixelFormat::of(grey, layout.alpha != Alpha::None, bits);
}

// Turns stored rows of samples into rows of pixelFormatOf(layout).
class SampleConverter {
public:
    SampleConverter(TIFF* tiff, const SampleLayout& layout, int maxCount,
                    std::span<const std::uint8_t> profile)
        : m_layout(layout),
          m_format(pixelFormatOf(layout)),
          m_unpack(unpackFor(layout)),
          m_maxCount(maxCount) {
        m_plain8 = layout.bits == 8 && !layout.isFloat && !layout.separatePlanes &&
                   (layout.colour == Colour::Grey || layout.colour == Colour::Rgb);
        m_units.resize(static_cast<std::size_t>(maxCount) * layout.samples.size());
        if (layout.colour == Colour::Palette) {
            readPalette(tiff);
        }
        if (layout.colour == Colour::Cmyk) {
            m_toRgb = CmykToRgb::fromProfile(profile, false, 16);
            if (m_toRgb) {
                m_inks.resize(static_cast<std::size_t>(maxCount) * 4);
                m_rgb.resize(static_cast<std::size_t>(maxCount) * 3);
            }
        }
    }

    PixelFormat format() const { return m_format; }
    // Whether CMYK goes through the picture's profile, which then no longer describes it.
    bool convertsThroughProfile() const { return m_toRgb != nullptr; }

    // Converts the first `count` pixels of a stored row, given as the row of each plane read
    // (one when the samples are interleaved).
    void convert(const std::uint8_t* const* planeRows, int count, std::uint8_t* out) {
        if (m_plain8) {
            convertPlain8(planeRows[0], count, out);
            return;
        }
        const std::size_t channels = m_layout.samples.size();
        for (std::size_t c = 0; c < channels; ++c) {
            const bool separate = m_layout.separatePlanes;
            m_unpack(planeRows[separate ? c : 0], separate ? 0 : m_layout.samples[c],
                     separate ? 1 : m_layout.samplesPerPixel, count, channel(c));
        }
        switch (m_layout.colour) {
            case Colour::Grey:
                composeAs<Colour::Grey>(count, out);
                break;
            case Colour::InvertedGrey:
                composeAs<Colour::InvertedGrey>(count, out);
                break;
            case Colour::Rgb:
                composeAs<Colour::Rgb>(count, out);
                break;
            case Colour::Palette:
                composeAs<Colour::Palette>(count, out);
                break;
            case Colour::Cmyk:
                if (m_toRgb) {
                    inksThroughProfile(count);
                }
                composeAs<Colour::Cmyk>(count, out);
                break;
        }
    }

private:
    std::uint16_t* channel(std::size_t c) {
        return m_units.data() + c * static_cast<std::size_t>(m_maxCount);
    }

    template <Colour kColour>
    void composeAs(int count, std::uint8_t* out) {
        switch (m_layout.alpha) {
            case Alpha::None:
                compose<kColour, Alpha::None>(count, out);
                break;
            case Alpha::Straight:
                compose<kColour, Alpha::Straight>(count, out);
                break;
            case Alpha::Premultiplied:
                compose<kColour, Alpha::Premultiplied>(count, out);
                break;
        }
    }

    // A 16-bit unit as a sample of the output's depth.
    unsigned sampleOf(unsigned unit) const { return m_format.bits == 8 ? to8(unit) : unit; }

    // A premultiplied colour unit made straight at the output's depth, rounded once so that
    // blending it over white again gives what the premultiplied colour gives.
    unsigned straightOf(unsigned colour, unsigned alpha) const {
        const unsigned top = m_format.bits == 8 ? 255 : 65535;
        if (alpha == 0) {
            return 0;
        }
        const std::uint64_t value = (std::uint64_t{colour} * top + alpha / 2) / alpha;
        return static_cast<unsigned>(std::min<std::uint64_t>(value, top));
    }

    void put(std::uint8_t*& out, unsigned sample) const {
        if (m_format.bits == 8) {
            *out++ = static_cast<std::uint8_t>(sample);
        } else {
            const auto value = static_cast<std::uint16_t>(sample);
            std::memcpy(out, &value, 2);
            out += 2;
        }
    }

    template <Colour kColour, Alpha kAlpha>
    void compose(int count, std::uint8_t* out) {
        constexpr bool kGrey = kColour == Colour::Grey || kColour == Colour::InvertedGrey;
        const std::uint16_t* alpha = channel(m_layout.samples.size() - 1);
        for (int x = 0; x < count; ++x) {
            unsigned rgb[3];
            const unsigned a = kAlpha == Alpha::None ? 65535 : alpha[x];
            colourAt<kColour, kAlpha == Alpha::Premultiplied>(x, a, rgb);
            for (int i = 0; i < (kGrey ? 1 : 3); ++i) {
                put(out, kAlpha == Alpha::Premultiplied ? straightOf(rgb[i], a) : sampleOf(rgb[i]));
            }
            if constexpr (kAlpha != Alpha::None) {
                put(out, sampleOf(a));
            }
        }
    }

    // The common cases, 8-bit grey or RGB interleaved, straight from their bytes.
    void convertPlain8(const std::uint8_t* in, int count, std::uint8_t* out) const {
        const std::size_t step = m_layout.samplesPerPixel;
        const std::size_t channels = m_format.bytesPerPixel();
        if (step == channels && m_layout.alpha != Alpha::Premultiplied) {
            std::memcpy(out, in, static_cast<std::size_t>(count) * channels);
            return;
        }
        const std::size_t colours = m_format.grey() ? 1 : 3;
        const std::size_t alphaAt = m_layout.samples.back();
        for (int x = 0; x < count; ++x, in += step) {
            const std::uint8_t a = m_format.alpha() ? in[alphaAt] : 255;
            for (std::size_t i = 0; i < colours; ++i) {
                *out++ = m_layout.alpha == Alpha::Premultiplied
                             ? static_cast<std::uint8_t>(straightOf(in[i] * 257u, a * 257u))
                             : in[i];
            }
            if (m_format.alpha()) {
                *out++ = a;
            }
        }
    }

    // Replaces the inks of a CMYK row by the RGB its profile gives, as ink-free units, so that
    // colourAt reads them as it reads any CMYK: C = 65535 - R and so on, K = 0.
    void inksThroughProfile(int count) {
        const bool premultiplied = m_layout.alpha == Alpha::Premultiplied;
        const std::uint16_t* alpha = channel(m_layout.samples.size() - 1);
        for (int x = 0; x < count; ++x) {
            const unsigned a = premultiplied ? alpha[x] : 65535;
            for (std::size_t i = 0; i < 4; ++i) {
                const unsigned ink = std::min<unsigned>(channel(i)[x], a);
                m_inks[static_cast<std::size_t>(x) * 4 + i] = static_cast<std::uint16_t>(
                    a == 0 ? 0 : (std::uint64_t{ink} * 65535 + a / 2) / a);
            }
        }
        m_toRgb->convert(m_inks.data(), m_rgb.data(), count);
        for (int x = 0; x < count; ++x) {
            const unsigned a = premultiplied ? alpha[x] : 65535;
            for (std::size_t i = 0; i < 3; ++i) {
                const std::uint64_t light = m_rgb[static_cast<std::size_t>(x) * 3 + i];
                channel(i)[x] = static_cast<std::uint16_t>(a - (light * a + 32767) / 65535);
            }
            channel(3)[x] = 0;
        }
    }

    // The pixel's colour, premultiplied by `alpha` when the samples are.
    template <Colour kColour, bool kPremultiplied>
    void colourAt(int x, unsigned alpha, unsigned* rgb) {
        const unsigned v0 = channel(0)[x];
        if constexpr (kColour == Colour::Grey) {
            rgb[0] = rgb[1] = rgb[2] = v0;
        } else if constexpr (kColour == Colour::InvertedGrey) {
            // The sample is ink; premultiplied ink leaves alpha - ink of light.
            rgb[0] = rgb[1] = rgb[2] = kPremultiplied ? alpha - std::min(v0, alpha) : 65535 - v0;
        } else if constexpr (kColour == Colour::Rgb) {
            rgb[0] = v0;
            rgb[1] = channel(1)[x];
            rgb[2] = channel(2)[x];
        } else if constexpr (kColour == Colour::Palette) {
            const std::size_t index = v0 / m_indexScale;
            rgb[0] = m_palette[index * 3];
            rgb[1] = m_palette[index * 3 + 1];
            rgb[2] = m_palette[index * 3 + 2];
        } else {
            // Each ink takes its share of what the black leaves; premultiplied inks are taken
            // against alpha rather than against full coverage.
            const std::uint64_t full = kPremultiplied ? alpha : 65535;
            const std::uint64_t light = full - std::min<std::uint64_t>(channel(3)[x], full);
            for (int i = 0; i < 3; ++i) {
                const std::uint64_t ink = std::min<std::uint64_t>(channel(i)[x], full);
                rgb[i] =
                    full == 0 ? 0 : static_cast<unsigned>(((full - ink) * light + full / 2) / full);
            }
        }
    }

    // The colour map as 16-bit RGB triples. Old writers put 8-bit values in it: a map with no
    // value above 255 is taken as one of those.
    void readPalette(TIFF* tiff) {
        std::uint16_t* red = nullptr;
        std::uint16_t* green = nullptr;
        std::uint16_t* blue = nullptr;
        const std::size_t size = std::size_t{1} << m_layout.bits;
        m_palette.assign(size * 3, 0);
        m_indexScale = 65535 / static_cast<unsigned>(size - 1);
        if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) {
            return;  // libtiff refuses a palette picture without one
        }
        bool eightBit = true;
        for (std::size_t i = 0; i < size; ++i) {
            eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
        }
        const unsigned scale = eightBit ? 257 : 1;
        for (std::size_t i = 0; i < size; ++i) {
            m_palette[i * 3] = static_cast<std::uint16_t>(red[i] * scale);
            m_palette[i * 3 + 1] = static_cast<std::uint16_t>(green[i] * scale);
            m_palette[i * 3 + 2] = static_cast<std::uint16_t>(blue[i] * scale);
        }
    }

    const SampleLayout& m_layout;
    PixelFormat m_format;
    Unpack m_unpack;
    int m_maxCount;
    bool m_plain8 = false;
    std::unique_ptr<CmykToRgb> m_toRgb;
    std::vector<std::uint16_t> m_inks;  // a row's CMYK through the profile
    std::vector<std::uint16_t> m_rgb;
    std::vector<std::uint16_t> m_units;  // the samples of a row, channel after channel
    std::vector<std::uint16_t> m_palette;
    unsigned m_indexScale = 1;  // from a sample's 16-bit value back to its palette index
};

// An open TIFF positioned on its first directory, its size and the memory its reading takes
// checked.
class TiffReader {
public:
    explicit TiffReader(PictureInput input) : m_input(std::move(input)) {
        const std::filesystem::path& file = m_input.name();
        m_messages.name = file.string();
        std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
        if (!options) {
            throw pictureError(file, "out of memory");
        }
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &m_messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &m_messages);
        TIFFOpenOptionsSetMaxSingleMemAlloc(
            options.get(), static_cast<tmsize_t>(std::min<std::uint64_t>(
                               pictureMemoryLimit(), static_cast<std::uint64_t>(INT64_MAX))));
        if (std::FILE* stream = m_input.file()) {
            // libtiff owns a duplicate of the descriptor. Memory-mapped: without mapping,
            // libtiff 4.5 rejects uncompressed tiles whose size is not a multiple of 1 KiB.
            // It reads from the descriptor's offset, which the stream's measuring has moved.
            const int fd = dup(fileno(stream));
            if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) {
                if (fd >= 0) {
                    close(fd);
                }
                throw pictureError(file, "cannot open the file");
            }
            m_tiff.reset(TIFFFdOpenExt(fd, file.c_str(), "r", options.get()));
            if (!m_tiff) {
                close(fd);
            }
        } else {
            m_memory.bytes = m_input.memory();
            m_tiff.reset(TIFFClientOpenExt(file.c_str(), "r", &m_memory, readMemory, writeMemory,
                                           seekMemory, closeMemory, sizeOfMemory, mapMemory,
                                           unmapMemory, options.get()));
        }
        if (!m_tiff) {
            fail("not a readable TIFF file");
        }
        if (hasError()) {
            fail("damaged directory");
        }
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (TIFFGetField(m_tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
            TIFFGetField(m_tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1) {
            fail("the image size is missing");
        }
        m_width = width;
        m_height = height;
        checkPictureSize(file, m_width, m_height);
        m_layout = sampleLayoutOf(m_tiff.get());
        if (!m_layout) {
            char reason[1024] = "";
            if (TIFFRGBAImageOK(m_tiff.get(), reason) != 1) {
                fail(reason);
            }
        }
        checkPictureSize(file, m_width, m_height, workingBytes());
    }
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;

    TIFF* tiff() const { return m_tiff.get(); }
    int width() const { return static_cast<int>(m_width); }
    int height() const { return static_cast<int>(m_height); }
    bool hasError() const { return !m_messages.error.empty(); }
    const std::filesystem::path& name() const { return m_input.name(); }
    std::uint64_t inputSize() const { return m_input.size(); }
    // Set when the samples are read here rather than through the RGBA interface.
    const std::optional<SampleLayout>& layout() const { return m_layout; }

    [[noreturn]] void fail(const std::string& fallback) const {
        throw pictureError(m_input.name(), m_messages.error.empty() ? fallback : m_messages.error);
    }

    bool tiled() const { return TIFFIsTiled(m_tiff.get()) != 0; }

    // The orientation the first picture states.
    int orientation() const {
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(m_tiff.get(), TIFFTAG_ORIENTATION, &orientation);
        return validOrientation(orientation);
    }

    // What the first picture carries besides its pixels, orientation included.
    PictureMetadata metadata() const {
        TIFF* tiff = m_tiff.get();
        PictureMetadata metadata;
        metadata.orientation = orientation();
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        metadata.lossless = compression != COMPRESSION_JPEG && compression != COMPRESSION_OJPEG;
        std::uint32_t length = 0;
        void* profile = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &profile) == 1 && profile) {
            const auto* bytes = static_cast<const std::uint8_t*>(profile);
            metadata.iccProfile.assign(bytes, bytes + length);
        }
        float x = 0;
        float y = 0;
        std::uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 1 &&
            TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 1 && std::isfinite(x) &&
            std::isfinite(y) && x > 0 && y > 0 &&
            (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER)) {
            const auto perInch = [&](double value) {
                return unit == RESUNIT_INCH ? value : perInchFromPerCentimetre(value);
            };
            metadata.resolution = Resolution{perInch(x), perInch(y)};
        }
        return metadata;
    }

    // Rows in a strip or tile, no more than the picture's.
    std::uint32_t unitRows() const {
        std::uint32_t rows = 0;
        if (tiled()) {
            TIFFGetField(m_tiff.get(), TIFFTAG_TILELENGTH, &rows);
        } else {
            TIFFGetFieldDefaulted(m_tiff.get(), TIFFTAG_ROWSPERSTRIP, &rows);
        }
        return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rows, 1, m_height));
    }

    // Bytes a strip or tile of one plane decodes to; 0 when libtiff cannot tell.
    std::uint64_t unitBytes() const {
        return tiled() ? TIFFTileSize64(m_tiff.get()) : TIFFStripSize64(m_tiff.get());
    }

    // Rows to read at once through the RGBA interface: a whole number of strips or tiles where
    // that stays small.
    std::uint64_t bandRows() const {
        std::uint64_t rows = unitRows();
        const std::uint64_t rowBytes = m_width * 4;
        if (rows * rowBytes > kMaxBandBytes) {
            // Keep a multiple of the chroma subsampling so that no band splits a block of rows.
            rows = std::max<std::uint64_t>(kMaxBandBytes / rowBytes / 4 * 4, 4);
            rows = std::min(rows, m_height);
        }
        return rows;
    }

    // Rows of a row of tiles turned into RGB at once when the samples are read here.
    std::uint64_t tileBandRows() const {
        const std::uint64_t rows = unitRows();
        const std::uint64_t rowBytes = m_width * pixelBytes();
        return rows * rowBytes <= kMaxTileBandBytes
                   ? rows
                   : std::clamp<std::uint64_t>(kMaxTileBandBytes / rowBytes, 1, rows);
    }

    // Bytes of a pixel as the rows are handed out.
    std::uint64_t pixelBytes() const {
        return m_layout ? pixelFormatOf(*m_layout).bytesPerPixel() : 3;
    }

private:
    // Memory that reading takes besides the picture: a band of 32-bit pixels for the RGBA
    // interface; a strip or tile of each plane read, and for tiles a band of RGB rows.
    std::uint64_t workingBytes() const {
        if (!m_layout) {
            return bandRows() * 4 * m_width;
        }
        std::uint64_t bytes = 0;
        const std::uint64_t planes = m_layout->separatePlanes ? m_layout->samples.size() : 1;
        if (__builtin_mul_overflow(planes, unitBytes(), &bytes)) {
            return UINT64_MAX;
        }
        const std::uint64_t band = tiled() ? tileBandRows() * m_width * pixelBytes() : 0;
        const std::uint64_t rowUnits = m_width * m_layout->samples.size() * 2;
        return bytes > UINT64_MAX - band - rowUnits ? UINT64_MAX : bytes + band + rowUnits;
    }

    PictureInput m_input;
    MemoryFile m_memory;
    TiffMessages m_messages;
    std::unique_ptr<TIFF, TiffCloser> m_tiff;
    std::uint64_t m_width = 0;
    std::uint64_t m_height = 0;
    std::optional<SampleLayout> m_layout;
};

// libtiff decodes a strip or tile into a buffer of the size the header gives it. Above
// kUnprovenBytes the first strip or tile of each plane read is decoded first into a buffer
// that doubles only as its data fills it, so that a few bytes claiming a huge strip fail before
// a buffer of that size is made.
void proveUnit(const TiffReader& reader, std::uint32_t unit, std::uint32_t unitRows) {
    TIFF* tiff = reader.tiff();
    const bool tiled = reader.tiled();
    const auto bytesFor = [&](std::uint32_t rows) {
        return tiled ? TIFFVTileSize(tiff, rows) : TIFFVStripSize(tiff, rows);
    };
    const tmsize_t unitBytes = bytesFor(unitRows);
    if (unitBytes > 0 && static_cast<std::uint64_t>(unitBytes) > pictureMemoryLimit()) {
        return;  // libtiff refuses to make it
    }
    // Whole blocks of rows, whatever the chroma subsampling.
    constexpr std::uint32_t kBlock = 16;
    const tmsize_t blockBytes = bytesFor(kBlock);
    if (blockBytes <= 0) {
        reader.fail("damaged image data");
    }
    std::uint64_t rows = (kUnprovenBytes / static_cast<std::uint64_t>(blockBytes) + 1) * kBlock;
    for (;;) {
        rows = std::min<std::uint64_t>(rows, unitRows);
        const tmsize_t bytes = bytesFor(static_cast<std::uint32_t>(rows));
        if (bytes <= 0) {
            reader.fail("damaged image data");
        }
        const std::unique_ptr<std::uint8_t[]> buffer(
            new std::uint8_t[static_cast<std::size_t>(bytes)]);
        const tmsize_t got = tiled ? TIFFReadEncodedTile(tiff, unit, buffer.get(), bytes)
                                   : TIFFReadEncodedStrip(tiff, unit, buffer.get(), bytes);
        if (got != bytes || reader.hasError()) {
            reader.fail("damaged image data");
        }
        if (rows == unitRows) {
            return;
        }
        rows *= 2;
    }
}

void proveFirstUnits(const TiffReader& reader, std::span<const std::uint16_t> planes) {
    TIFF* tiff = reader.tiff();
    const std::uint64_t unitBytes = reader.unitBytes();
    if (unitBytes == 0 || unitBytes <= kUnprovenBytes) {
        return;  // libtiff fails on a size it cannot compute
    }
    for (const std::uint16_t plane : planes) {
        proveUnit(reader,
                  reader.tiled() ? TIFFComputeTile(tiff, 0, 0, 0, plane)
                                 : TIFFComputeStrip(tiff, 0, plane),
                  reader.unitRows());
    }
}

// Throws unless strip or tile `unit` has data, all of it inside the file: libtiff would refuse
// it, telling of a strip past the end by a byte count that wrapped around. The size probe and
// the decoding say it alike.
void checkUnitInData(const TiffReader& reader, std::uint32_t unit) {
    TIFF* tiff = reader.tiff();
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t size = reader.inputSize();
    if (compression == COMPRESSION_OJPEG || size == PictureInput::kUnknownSize) {
        return;  // old-style JPEG finds its data by tags of its own
    }
    int failed = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, unit, &failed);
    const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tiff, unit, &failed);
    if (failed != 0) {
        reader.fail("damaged directory");
    }
    const std::string name = (reader.tiled() ? "tile " : "strip ") + std::to_string(unit);
    if (bytes == 0) {
        throw pictureError(reader.name(), name + " has no data");
    }
    if (offset >= size) {
        throw pictureError(reader.name(), "the data ends before " + name);
    }
    if (bytes > size - offset) {
        throw pictureError(reader.name(), "the data ends inside " + name);
    }
}

void checkBandInData(const TiffReader& reader, std::span<const std::uint16_t> planes, int top,
                     int rows) {
    TIFF* tiff = reader.tiff();
    const bool tiled = reader.tiled();
    const auto bottom = static_cast<std::uint32_t>(top + rows - 1);
    const auto right = static_cast<std::uint32_t>(reader.width() - 1);
    for (const std::uint16_t plane : planes) {
        // Tiles are numbered row by row, so a band's tile rows are one run of numbers.
        const std::uint32_t first =
            tiled ? TIFFComputeTile(tiff, 0, top, 0, plane) : TIFFComputeStrip(tiff, top, plane);
        const std::uint32_t last = tiled ? TIFFComputeTile(tiff, right, bottom, 0, plane)
                                         : TIFFComputeStrip(tiff, bottom, plane);
        for (std::uint32_t unit = first; unit <= last; ++unit) {
            checkUnitInData(reader, unit);
        }
    }
}

// Every strip or tile of the first picture as libtiff will read it (after its repairs of
// missing byte counts), so that a picture the size probe lets through can be read.
void checkDataInFile(const TiffReader& reader) {
    const std::uint32_t count = TIFFNumberOfStrips(reader.tiff());  // also the number of tiles
    for (std::uint32_t unit = 0; unit < count; ++unit) {
        checkUnitInData(reader, unit);
    }
}

// Reads the samples of grey, RGB, palette and CMYK pictures strip by strip, or a row of tiles at
// a time, in their own pixel format. Turned upright, a picture stored bottom-up is read from its
// last strip back and one stored right to left has its rows turned round; what is left of its
// orientation then is at most a swap of rows and columns.
class TiffSampleRows : public PictureRows {
public:
    TiffSampleRows(std::unique_ptr<TiffReader> reader, Orient orient)
        : m_reader(std::move(reader)),
          m_layout(*m_reader->layout()),
          m_width(m_reader->width()),
          m_height(m_reader->height()),
          m_tiled(m_reader->tiled()),
          m_unitRows(static_cast<int>(m_reader->unitRows())),
          m_metadata(m_reader->metadata()),
          m_converter(m_reader->tiff(), m_layout, std::min(unitWidth(), m_width),
                      m_metadata.iccProfile) {
        TIFF* tiff = m_reader->tiff();
        if (m_converter.convertsThroughProfile()) {
            m_metadata.iccProfile.clear();
        }
        if (orient == Orient::Upright) {
            const int orientation = m_metadata.orientation;
            m_bottomUp =
                orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
            m_mirrored =
                orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
            m_metadata.orientation = swapsSides(orientation) ? 5 : 1;
        }
        m_pixelBytes = m_converter.format().bytesPerPixel();
        m_bandRows = m_tiled ? static_cast<int>(m_reader->tileBandRows()) : m_unitRows;
        if (m_layout.separatePlanes) {
            m_planes = m_layout.samples;
        } else {
            m_planes = {0};
        }
        m_unitBytes = m_reader->unitBytes();
        const std::uint64_t rowBytes = m_tiled ? TIFFTileRowSize64(tiff) : TIFFScanlineSize64(tiff);
        if (m_unitBytes == 0 || rowBytes == 0 ||
            rowBytes * static_cast<std::uint64_t>(m_tiled ? m_unitRows : 1) > m_unitBytes) {
            m_reader->fail("damaged image data");
        }
        m_rowBytes = static_cast<std::size_t>(rowBytes);
        proveFirstUnits(*m_reader, m_planes);
        for (std::size_t i = 0; i < m_planes.size(); ++i) {
            m_units.emplace_back(new std::uint8_t[static_cast<std::size_t>(m_unitBytes)]);
        }
        m_rowPointers.resize(m_planes.size());
        if (m_tiled) {
            m_band.resize(static_cast<std::size_t>(m_width) * m_pixelBytes * m_bandRows);
        }
    }
    TiffSampleRows(const TiffSampleRows&) = delete;
    TiffSampleRows& operator=(const TiffSampleRows&) = delete;

    int width() const override { return m_width; }
    int height() const override { return m_height; }
    PixelFormat format() const override { return m_converter.format(); }
    const PictureMetadata& metadata() const override { return m_metadata; }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        const std::size_t pixelBytes = m_pixelBytes;
        const std::size_t rowBytes = static_cast<std::size_t>(m_width) * pixelBytes;
        for (int i = 0; i < count; ++i, ++m_next) {
            const int stored = m_bottomUp ? m_height - 1 - m_next : m_next;
            if (stored < m_bandTop || stored >= m_bandTop + m_loadedRows) {
                loadBand(stored);
            }
            std::uint8_t* out = first + static_cast<std::size_t>(i) * stride;
            const auto bandRow = static_cast<std::size_t>(stored - m_bandTop);
            if (m_tiled) {
                std::memcpy(out, m_band.data() + bandRow * rowBytes, rowBytes);
            } else {
                for (std::size_t p = 0; p < m_planes.size(); ++p) {
                    m_rowPointers[p] = m_units[p].get() + bandRow * m_rowBytes;
                }
                m_converter.convert(m_rowPointers.data(), m_width, out);
            }
            if (m_mirrored) {
                for (int left = 0, right = m_width - 1; left < right; ++left, --right) {
                    std::swap_ranges(out + left * pixelBytes, out + (left + 1) * pixelBytes,
                                     out + right * pixelBytes);
                }
            }
        }
    }

private:
    int unitWidth() const {
        std::uint32_t width = 0;
        if (m_tiled) {
            TIFFGetField(m_reader->tiff(), TIFFTAG_TILEWIDTH, &width);
            return static_cast<int>(std::max<std::uint32_t>(width, 1));
        }
        return m_width;
    }

    // Loads the band of stored rows that holds `row`: its strip, or its part of a row of tiles.
    void loadBand(int row) {
        const int unitTop = row - row % m_unitRows;
        const int top = unitTop + (row - unitTop) / m_bandRows * m_bandRows;
        const int rows = std::min({m_bandRows, unitTop + m_unitRows - top, m_height - top});
        checkBandInData(*m_reader, m_planes, top, rows);
        TIFF* tiff = m_reader->tiff();
        const auto size = static_cast<tmsize_t>(m_unitBytes);
        if (!m_tiled) {
            for (std::size_t p = 0; p < m_planes.size(); ++p) {
                const tmsize_t got = TIFFReadEncodedStrip(
                    tiff, TIFFComputeStrip(tiff, static_cast<std::uint32_t>(top), m_planes[p]),
                    m_units[p].get(), size);
                if (got < static_cast<tmsize_t>(m_rowBytes) * rows || m_reader->hasError()) {
                    m_reader->fail("damaged image data");
                }
            }
        } else {
            const int tileWidth = unitWidth();
            for (int x = 0; x < m_width; x += tileWidth) {
                for (std::size_t p = 0; p < m_planes.size(); ++p) {
                    const tmsize_t got = TIFFReadEncodedTile(
                        tiff,
                        TIFFComputeTile(tiff, static_cast<std::uint32_t>(x),
                                        static_cast<std::uint32_t>(top), 0, m_planes[p]),
                        m_units[p].get(), size);
                    if (got != size || m_reader->hasError()) {
                        m_reader->fail("damaged image data");
                    }
                }
                const int count = std::min(tileWidth, m_width - x);
                for (int r = 0; r < rows; ++r) {
                    for (std::size_t p = 0; p < m_planes.size(); ++p) {
                        m_rowPointers[p] = m_units[p].get() +
                                           static_cast<std::size_t>(top - unitTop + r) * m_rowBytes;
                    }
                    m_converter.convert(
                        m_rowPointers.data(), count,
                        m_band.data() + (static_cast<std::size_t>(r) * m_width + x) * m_pixelBytes);
                }
            }
        }
        m_bandTop = top;
        m_loadedRows = rows;
    }

    std::unique_ptr<TiffReader> m_reader;
    const SampleLayout& m_layout;
    int m_width;
    int m_height;
    bool m_tiled;
    int m_unitRows;
    PictureMetadata m_metadata;
    SampleConverter m_converter;
    std::size_t m_pixelBytes = 3;
    bool m_bottomUp = false;
    bool m_mirrored = false;
    int m_bandRows = 1;
    std::vector<std::uint16_t> m_planes;  // the planes read, by their first sample
    std::uint64_t m_unitBytes = 0;
    std::size_t m_rowBytes = 0;  // of a strip's or tile's row in one plane
    std::vector<std::unique_ptr<std::uint8_t[]>> m_units;  // a strip or tile of each plane
    std::vector<const std::uint8_t*> m_rowPointers;
    std::vector<std::uint8_t> m_band;  // RGB rows of a row of tiles
    int m_bandTop = 0;
    int m_loadedRows = 0;
    int m_next = 0;  // next row to hand out
};

// Reads through libtiff's RGBA interface a band of whole strips or tiles at a time. A picture
// stored bottom-up is read from its last band back: libtiff turns each band the right way up.
class TiffRgbaRows : public PictureRows {
public:
    TiffRgbaRows(std::unique_ptr<TiffReader> reader, Orient orient)
        : m_reader(std::move(reader)), m_metadata(m_reader->metadata()) {
        m_width = m_reader->width();
        m_height = m_reader->height();
        char reason[1024] = "";
        if (TIFFRGBAImageBegin(&m_image, m_reader->tiff(), 1, reason) != 1) {
            m_reader->fail(reason);
        }
        m_imageStarted = true;
        if (orient == Orient::AsStored) {
            m_image.req_orientation = m_image.orientation;  // no flips
        } else {
            // libtiff flips each band the right way up, and reads a turned picture as a
            // mirror image of it (5 as 1, 6 as 2, 7 as 3, 8 as 4); the turn is left.
            m_image.req_orientation = ORIENTATION_TOPLEFT;
            const int orientation = m_metadata.orientation;
            m_metadata.orientation = orientation == 5 || orientation == 7   ? 5
                                     : orientation == 6 || orientation == 8 ? 7
                                                                            : 1;
            m_bottomUp = m_image.orientation == ORIENTATION_BOTLEFT ||
                         m_image.orientation == ORIENTATION_BOTRIGHT ||
                         m_image.orientation == ORIENTATION_LEFTBOT ||
                         m_image.orientation == ORIENTATION_RIGHTBOT;
        }
        m_straightAlpha = (m_image.photometric == PHOTOMETRIC_MINISBLACK ||
                           m_image.photometric == PHOTOMETRIC_MINISWHITE) &&
                          m_image.alpha == EXTRASAMPLE_UNASSALPHA;
        m_bandRows = static_cast<int>(m_reader->bandRows());
        // The planes the RGBA interface reads: one when interleaved, else colour then alpha.
        std::uint16_t planes = 1;
        if (m_image.isContig == 0) {
            const bool grey = m_image.photometric == PHOTOMETRIC_MINISWHITE ||
                              m_image.photometric == PHOTOMETRIC_MINISBLACK ||
                              m_image.photometric == PHOTOMETRIC_PALETTE;
            planes = static_cast<std::uint16_t>((grey ? 1 : 3) + (m_image.alpha != 0 ? 1 : 0));
        }
        for (std::uint16_t plane = 0; plane < planes; ++plane) {
            m_planes.push_back(plane);
        }
        proveFirstUnits(*m_reader, m_planes);
        m_pixels.resize(static_cast<std::size_t>(m_width) * m_bandRows);
    }
    ~TiffRgbaRows() override {
        if (m_imageStarted) {
            TIFFRGBAImageEnd(&m_image);
        }
    }
    TiffRgbaRows(const TiffRgbaRows&) = delete;
    TiffRgbaRows& operator=(const TiffRgbaRows&) = delete;

    int width() const override { return m_width; }
    int height() const override { return m_height; }
    const PictureMetadata& metadata() const override { return m_metadata; }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        for (int i = 0; i < count; ++i, ++m_next) {
            // Bands start at whole multiples of m_bandRows from the first stored row.
            const int stored = m_bottomUp ? m_height - 1 - m_next : m_next;
            if (stored < m_bandTop || stored >= m_bandTop + m_loadedRows) {
                m_bandTop = stored - stored % m_bandRows;
                m_loadedRows = loadBand(m_bandTop);
            }
            const int bandRow =
                m_bottomUp ? m_next - (m_height - m_bandTop - m_loadedRows) : m_next - m_bandTop;
            convertRow(bandRow, first + static_cast<std::size_t>(i) * stride);
        }
    }

private:
    // Reads the band of stored rows from `top` into m_pixels, the right way up; returns its
    // number of rows.
    int loadBand(int top) {
        const int rows = std::min(m_bandRows, m_height - top);
        checkBandInData(*m_reader, m_planes, top, rows);
        m_image.row_offset = top;
        m_image.col_offset = 0;
        if (TIFFRGBAImageGet(&m_image, m_pixels.data(), static_cast<std::uint32_t>(m_width),
                             static_cast<std::uint32_t>(rows)) != 1 ||
            m_reader->hasError()) {
            m_reader->fail("damaged image data");
        }
        return rows;
    }

    // The RGBA interface hands out premultiplied alpha, also for unassociated alpha, except for
    // grey with alpha, which it passes through as stored.
    void convertRow(int bandRow, std::uint8_t* out) const {
        const std::uint32_t* in = &m_pixels[static_cast<std::size_t>(bandRow) * m_width];
        for (int x = 0; x < m_width; ++x, out += 3) {
            const std::uint32_t p = in[x];
            const auto alpha = static_cast<std::uint8_t>(TIFFGetA(p));
            const auto r = static_cast<std::uint8_t>(TIFFGetR(p));
            const auto g = static_cast<std::uint8_t>(TIFFGetG(p));
            const auto b = static_cast<std::uint8_t>(TIFFGetB(p));
            if (m_straightAlpha) {
                out[0] = blendOverWhite(r, alpha);
                out[1] = blendOverWhite(g, alpha);
                out[2] = blendOverWhite(b, alpha);
            } else {
                out[0] = premultipliedOverWhite(r, alpha);
                out[1] = premultipliedOverWhite(g, alpha);
                out[2] = premultipliedOverWhite(b, alpha);
            }
        }
    }

    std::unique_ptr<TiffReader> m_reader;
    PictureMetadata m_metadata;
    TIFFRGBAImage m_image{};
    bool m_imageStarted = false;
    int m_width = 0;
    int m_height = 0;
    bool m_straightAlpha = false;
    int m_bandRows = 1;
    std::vector<std::uint16_t> m_planes;
    std::vector<std::uint32_t> m_pixels;
    int m_bandTop = 0;
    int m_loadedRows = 0;
    int m_next = 0;  // next row to hand out
    bool m_bottomUp = false;
};

}  // namespace

std::unique_ptr<PictureRows> openTiffRows(PictureInput input, Orient orient) {
    auto reader = std::make_unique<TiffReader>(std::move(input));
    if (reader->layout()) {
        return std::make_unique<TiffSampleRows>(std::move(reader), orient);
    }
    return std::make_unique<TiffRgbaRows>(std::move(reader), orient);
}

PictureSize readTiffSize(PictureInput input) {
    const TiffReader reader(std::move(input));
    checkDataInFile(reader);
    return {reader.width(), reader.height(), reader.orientation()};
}

}  // namespace tessellor::codecs
