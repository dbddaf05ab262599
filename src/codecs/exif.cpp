#include "codecs/exif.h"

#include <cstring>

#include "codecs/picture_metadata.h"

namespace tessellor::codecs {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::size_t kEntryBytes = 12;

}  // namespace

int exifOrientation(std::span<const std::uint8_t> exif) {
    if (exif.size() < 8) {
        return 1;
    }
    bool little = false;
    if (exif[0] == 'I' && exif[1] == 'I') {
        little = true;
    } else if (!(exif[0] == 'M' && exif[1] == 'M')) {
        return 1;
    }
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? exif[at] | exif[at + 1] << 8 : exif[at] << 8 | exif[at + 1];
    };
    const auto u32 = [&](std::size_t at) -> std::uint64_t {
        return little ? u16(at) | std::uint64_t{u16(at + 2)} << 16
                      : std::uint64_t{u16(at)} << 16 | u16(at + 2);
    };
    if (u16(2) != 42) {
        return 1;
    }
    const std::uint64_t directory = u32(4);
    if (directory > exif.size() || exif.size() - directory < 2) {
        return 1;
    }
    const std::uint32_t entries = u16(directory);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t at = directory + 2 + std::uint64_t{i} * kEntryBytes;
        if (at + kEntryBytes > exif.size()) {
            return 1;
        }
        if (u16(at) == kOrientationTag) {
            // One SHORT sits in the first two bytes of the value field.
            if (u16(at + 2) != kShortType || u32(at + 4) < 1) {
                return 1;
            }
            return validOrientation(static_cast<long>(u16(at + 8)));
        }
    }
    return 1;
}

int jpegExifOrientation(std::span<const std::uint8_t> app1) {
    static constexpr std::uint8_t kSignature[] = {'E', 'x', 'i', 'f', 0, 0};
    if (app1.size() < sizeof kSignature ||
        std::memcmp(app1.data(), kSignature, sizeof kSignature) != 0) {
        return 1;
    }
    return exifOrientation(app1.subspan(sizeof kSignature));
}

}  // namespace tessellor::codecs
