// EXIF blocks as cameras write them, and as damaged files hold them.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "codecs/exif.h"

namespace tessellor::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;  // the value itself, or the offset of a rational
};

// A TIFF header and one directory of `entries`, then the rationals `rationals` (numerator,
// denominator pairs) from the offset the entries name.
Bytes block(bool little, const std::vector<Entry>& entries,
            const std::vector<std::uint32_t>& rationals = {}) {
    Bytes out;
    const auto put16 = [&](std::uint32_t v) {
        little ? out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)})
               : out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    const auto put32 = [&](std::uint32_t v) {
        little ? (put16(v & 0xFFFF), put16(v >> 16)) : (put16(v >> 16), put16(v & 0xFFFF));
    };
    out.insert(out.end(), {std::uint8_t(little ? 'I' : 'M'), std::uint8_t(little ? 'I' : 'M')});
    put16(42);
    put32(8);
    put16(static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        if (e.type == 3) {  // a SHORT sits in the first two bytes
            put16(e.value);
            put16(0);
        } else {
            put32(e.value);
        }
    }
    put32(0);
    for (const std::uint32_t v : rationals)
        put32(v);
    return out;
}

// Where the rationals start after a directory of `n` entries.
std::uint32_t rationalsAt(std::size_t n) {
    return static_cast<std::uint32_t>(8 + 2 + 12 * n + 4);
}

TEST(ExifTest, OrientationIsReadInEitherByteOrderAndOnlyWhenValid) {
    const struct {
        Bytes exif;
        int orientation;
    } cases[] = {
        {block(true, {{0x0112, 3, 1, 6}}), 6},
        {block(false, {{0x0112, 3, 1, 8}}), 8},
        {block(true, {{0x010F, 2, 4, 0}, {0x0112, 3, 1, 3}}), 3},  // after another tag
        {block(true, {{0x0112, 3, 1, 0}}), 1},                     // out of range
        {block(true, {{0x0112, 3, 1, 9}}), 1},
        {block(true, {{0x0112, 4, 1, 6}}), 1},  // a LONG: not what the tag is
        {block(true, {{0x0112, 3, 0, 6}}), 1},  // no values
        {block(true, {}), 1},
        {Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}, 1},    // directory past the end
        {Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 200, 0}, 1},  // 200 entries that are not there
        {Bytes{'X', 'X', 42, 0, 8, 0, 0, 0}, 1},
        {Bytes{}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exifOrientation(c.exif), c.orientation);
    }
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes exif = block(false, {{0x0112, 3, 1, 6}});
    app1.insert(app1.end(), exif.begin(), exif.end());
    EXPECT_EQ(jpegExifOrientation(app1), 6);
    EXPECT_EQ(jpegExifOrientation(exif), 1);  // no signature: some other APP1
}

TEST(ExifTest, ResolutionIsReadInInchesOrCentimetresAndNeverOutsideTheBlock) {
    const std::uint32_t at = rationalsAt(3);
    const struct {
        Bytes exif;
        std::optional<Resolution> resolution;
    } cases[] = {
        {block(true, {{0x011A, 5, 1, at}, {0x011B, 5, 1, at + 8}, {0x0128, 3, 1, 2}},
               {300, 1, 600, 2}),
         Resolution{300, 300}},
        {block(false, {{0x011A, 5, 1, at}, {0x011B, 5, 1, at + 8}, {0x0128, 3, 1, 3}},
               {100, 1, 100, 1}),
         Resolution{254, 254}},
        // No unit stated: inches.
        {block(true, {{0x011A, 5, 1, rationalsAt(2)}, {0x011B, 5, 1, rationalsAt(2) + 8}},
               {72, 1, 72, 1}),
         Resolution{72, 72}},
        // Unit 1: an aspect ratio, no resolution.
        {block(true, {{0x011A, 5, 1, at}, {0x011B, 5, 1, at + 8}, {0x0128, 3, 1, 1}},
               {72, 1, 72, 1}),
         std::nullopt},
        // A zero denominator, a rational past the end, one of the two missing.
        {block(true, {{0x011A, 5, 1, at}, {0x011B, 5, 1, at + 8}, {0x0128, 3, 1, 2}},
               {300, 0, 300, 1}),
         std::nullopt},
        {block(true, {{0x011A, 5, 1, 4000}, {0x011B, 5, 1, at}, {0x0128, 3, 1, 2}}, {300, 1}),
         std::nullopt},
        {block(true, {{0x011A, 5, 1, rationalsAt(1)}}, {300, 1}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exifResolution(c.exif), c.resolution);
    }
}

}  // namespace
}  // namespace tessellor::codecs
