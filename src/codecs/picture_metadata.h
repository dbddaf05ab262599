#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tessellor::codecs {

// Pixels per inch across and down, as a file states them in whatever unit it uses.
struct Resolution {
    double x = 0;
    double y = 0;

    friend bool operator==(const Resolution&, const Resolution&) = default;
};

// How a JPEG's colour is sampled: its luma's factors over chroma sampled once, 2 x 2 for 4:2:0,
// 2 x 1 for 4:2:2, 1 x 1 for 4:4:4.
struct ChromaSampling {
    int h = 2;
    int v = 2;

    friend bool operator==(const ChromaSampling&, const ChromaSampling&) = default;
};

// What a picture carries besides its pixels that tiles keep: how it is to be turned upright,
// its colour profile and its print size. Camera data and the like are left behind.
struct PictureMetadata {
    // EXIF orientation, 1 (stored upright) to 8; any other stored value counts as 1.
    int orientation = 1;
    std::vector<std::uint8_t> iccProfile;  // empty: none
    std::optional<Resolution> resolution;
    // The pixels are exactly those that were encoded (lossless compression): tiles of a format
    // that can be lossless are then written losslessly too.
    bool lossless = false;
    // A JPEG source's chroma sampling, which its JPEG tiles keep; none: 4:2:0 as any other.
    std::optional<ChromaSampling> chromaSampling;

    friend bool operator==(const PictureMetadata&, const PictureMetadata&) = default;
};

inline constexpr double kCentimetresPerInch = 2.54;

// Pixels per inch from pixels per centimetre or per metre, and back.
inline double perInchFromPerCentimetre(double value) {
    return value * kCentimetresPerInch;
}
inline double perInchFromPerMetre(double value) {
    return value * kCentimetresPerInch / 100;
}
inline double perMetreFromPerInch(double value) {
    return value * 100 / kCentimetresPerInch;
}

// The orientation to use for a value a file states: unknown values count as upright.
inline int validOrientation(long value) {
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

// Whether an orientation turns the picture a quarter turn, swapping width and height.
inline bool swapsSides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

}  // namespace tessellor::codecs
