/*
 * Converts one row of pixels between grey and RGB layouts, with or without alpha, at 8 or 16 bits
 * a sample. Equal formats are copied as bytes, two 8-bit formats take a path that stays in 0..255,
 * and a 16-bit side on either end takes a path that works in 0..65535. Both paths load a pixel as
 * three colours and an alpha, then write what the output layout has room for. Nothing is kept
 * between calls, so rows may be converted in any order.
 */
#include "codecs/pixel_conversion.h"

#include <cstring>

#include "codecs/decode_support.h"

namespace tessellor::codecs {

namespace {

constexpr unsigned kMax16 = 65535;

// Rounded: unit / 257, whose fraction is never one half.
std::uint8_t to8(unsigned unit) {
    // 128 is half of 257 rounded down, so the division rounds to nearest: 128 gives 0, 129 gives 1
    // and 65535 gives 255.
    return static_cast<std::uint8_t>((unit + 128) / 257);
}

// Straight alpha over white with 16-bit samples, rounded once to the output's depth.
unsigned over16(unsigned colour, unsigned alpha, int outBits) {
    // At most 65535 * 65535, which just fits 32 bits, but adding half the scale below could pass
    // them, hence the 64-bit sum.
    const std::uint64_t value =
        std::uint64_t{colour} * alpha + std::uint64_t{kMax16} * (kMax16 - alpha);
    // Takes out the factor of alpha and, for 8 bits, the step between depths in one division.
    // Black at alpha 32768 gives 32767 at 16 bits and 127 at 8.
    const std::uint64_t scale = outBits == 8 ? std::uint64_t{kMax16} * 257 : kMax16;
    return static_cast<unsigned>((value + scale / 2) / scale);
}

// ITU-R BT.601 luma, the weights every grey conversion of RGB pictures has used.
unsigned luma(unsigned r, unsigned g, unsigned b) {
    // The weights add up to 1000, so equal r, g and b come back unchanged. The largest 16-bit sum,
    // 65535500, fits an unsigned.
    return (r * 299 + g * 587 + b * 114 + 500) / 1000;
}

void convert8(const std::uint8_t* in, PixelFormat from, std::uint8_t* out, PixelFormat to,
              int width) {
    const int fromColours = from.grey() ? 1 : 3;
    const bool blend = from.alpha() && !to.alpha();
    for (int x = 0; x < width; ++x, in += from.channels, out += to.channels) {
        unsigned c[3];
        for (int i = 0; i < 3; ++i) {
            // Grey fills all three entries, so blending and RGB output need no grey case.
            c[i] = in[fromColours == 1 ? 0 : i];
        }
        const unsigned alpha = from.alpha() ? in[fromColours] : 255;
        if (blend) {
            for (unsigned& v : c) {
                v = blendOverWhite(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(alpha));
            }
        }
        if (to.grey()) {
            out[0] = static_cast<std::uint8_t>(fromColours == 1 ? c[0] : luma(c[0], c[1], c[2]));
        } else {
            out[0] = static_cast<std::uint8_t>(c[0]);
            out[1] = static_cast<std::uint8_t>(c[1]);
            out[2] = static_cast<std::uint8_t>(c[2]);
        }
        if (to.alpha()) {
            out[to.channels - 1] = static_cast<std::uint8_t>(alpha);
        }
    }
}

// Any conversion that has 16-bit samples on either side, worked in 16-bit units.
void convert16(const std::uint8_t* in, PixelFormat from, std::uint8_t* out, PixelFormat to,
               int width) {
    const int fromColours = from.grey() ? 1 : 3;
    const std::size_t inStep = from.bytesPerPixel();
    const std::size_t outStep = to.bytesPerPixel();
    const auto sample = [&](const std::uint8_t* pixel, int i) -> unsigned {
        if (from.bits == 8) {
            // 255 * 257 is exactly 65535, so full white and opaque alpha stay full.
            return pixel[i] * 257u;
        }
        std::uint16_t v;
        // Copied rather than cast, as a byte pointer promises no alignment.
        std::memcpy(&v, pixel + 2 * i, 2);
        return v;
    };
    const auto put = [&](std::uint8_t* pixel, int i, unsigned unit, bool scaled) {
        if (to.bits == 8) {
            // A scaled unit is already 0..255; dividing it again would turn 255 into 1.
            pixel[i] = scaled ? static_cast<std::uint8_t>(unit) : to8(unit);
        } else {
            const auto v = static_cast<std::uint16_t>(unit);
            std::memcpy(pixel + 2 * i, &v, 2);
        }
    };
    const bool blend = from.alpha() && !to.alpha();
    for (int x = 0; x < width; ++x, in += inStep, out += outStep) {
        unsigned c[3];
        for (int i = 0; i < 3; ++i) {
            c[i] = sample(in, fromColours == 1 ? 0 : i);
        }
        const unsigned alpha = from.alpha() ? sample(in, fromColours) : kMax16;
        if (to.grey() && fromColours == 3) {
            // Luma comes before the blend here, so the scaling to the output's depth is the last
            // rounding.
            c[0] = luma(c[0], c[1], c[2]);
        }
        const int colours = to.grey() ? 1 : 3;
        for (int i = 0; i < colours; ++i) {
            if (blend) {
                put(out, i, over16(c[i], alpha, to.bits), true);
            } else {
                put(out, i, c[i], false);
            }
        }
        if (to.alpha()) {
            put(out, colours, alpha, false);
        }
    }
}

}  // namespace

void convertPixels(const std::uint8_t* in, PixelFormat from, std::uint8_t* out, PixelFormat to,
                   int width) {
    if (from == to) {
        std::memcpy(out, in, static_cast<std::size_t>(width) * from.bytesPerPixel());
    } else if (from.bits == 8 && to.bits == 8) {
        convert8(in, from, out, to, width);
    } else {
        convert16(in, from, out, to, width);
    }
}

}  // namespace tessellor::codecs
