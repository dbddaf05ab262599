#pragma once

#include <atomic>
#include <optional>

namespace tessellor::codecs {

inline constexpr int kMinQuality = 1;
inline constexpr int kMaxQuality = 100;
inline constexpr int kDefaultQuality = 90;

// How tiles are to be encoded beyond their pixels. Each format takes what applies to it and
// passes over the rest, so one set of options serves a run whatever formats it writes.
struct EncoderOptions {
    // Lossy compression, kMinQuality (smallest file) to kMaxQuality (best picture): JPEG, lossy
    // WebP, HEIC, AVIF. None is "as the source": a tile that can be cut from the source's own
    // coding without loss is, and the others are encoded at kDefaultQuality.
    std::optional<int> quality;
    // The source's pixels are exactly as encoded: formats that can be lossless or lossy (WebP,
    // JPEG XL) stay lossless, rather than adding losses of their own.
    bool lossless = false;
    // Set: an encoder whose library can stop part-way stops once this turns true, and fails.
    const std::atomic<bool>* stop = nullptr;

    // The quality an encoder writes at.
    int encodingQuality() const { return quality.value_or(kDefaultQuality); }
};

}  // namespace tessellor::codecs
