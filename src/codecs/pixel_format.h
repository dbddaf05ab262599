#pragma once

#include <cstddef>
#include <cstdint>

namespace tessellor::codecs {

// How the pixels of a row are laid out: grey or RGB, each with or without a straight (not
// premultiplied) alpha after the colour, 8 or 16 bits a sample. 16-bit samples are stored as
// std::uint16_t in the machine's byte order.
struct PixelFormat {
    int channels = 3;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha
    int bits = 8;      // 8 or 16

    static constexpr PixelFormat grey8() { return {1, 8}; }
    static constexpr PixelFormat rgb8() { return {3, 8}; }
    static constexpr PixelFormat rgba8() { return {4, 8}; }
    static constexpr PixelFormat of(bool grey, bool alpha, int bits) {
        return {(grey ? 1 : 3) + (alpha ? 1 : 0), bits};
    }

    constexpr bool grey() const { return channels <= 2; }
    constexpr bool alpha() const { return channels == 2 || channels == 4; }
    constexpr int bytesPerSample() const { return bits / 8; }
    constexpr std::size_t bytesPerPixel() const {
        return static_cast<std::size_t>(channels) * static_cast<std::size_t>(bits / 8);
    }
    constexpr PixelFormat withoutAlpha() const { return of(grey(), false, bits); }
    constexpr PixelFormat withBits(int b) const { return {channels, b}; }

    friend constexpr bool operator==(PixelFormat, PixelFormat) = default;
};

}  // namespace tessellor::codecs
