/*
 * Reads orientation and resolution from the first directory of an EXIF block, in either byte
 * order. The constructor checks the header and locates the directory; lookups then walk its
 * entries and check the type before using a value. Damaged blocks raise no error: a failed check
 * leaves the value missing, and the public functions turn that into 1 or none. The JPEG variants
 * strip the segment's signature and hand over to the plain ones.
 */
#include "codecs/exif.h"

#include <cmath>
#include <cstring>

#include "base/byte_order.h"

namespace tessellor::codecs {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kXResolutionTag = 0x011A;
constexpr std::uint16_t kYResolutionTag = 0x011B;
constexpr std::uint16_t kResolutionUnitTag = 0x0128;
constexpr std::uint16_t kShortType = 3;
constexpr std::uint16_t kRationalType = 5;
constexpr std::size_t kEntryBytes = 12;
constexpr std::uint32_t kCentimetreUnit = 3;

// The first directory of an EXIF block, every read inside the block.
class FirstDirectory {
public:
    // m_valid is set last, so a block that fails a check here yields no entry in any later lookup.
    explicit FirstDirectory(std::span<const std::uint8_t> exif) : m_exif(exif) {
        if (exif.size() < 8 ||
            !((exif[0] == 'I' && exif[1] == 'I') || (exif[0] == 'M' && exif[1] == 'M'))) {
            return;
        }
        m_little = exif[0] == 'I';
        // Read in the order the letters declared: 2A 00 after "II", 00 2A after "MM". A mismatch
        // means the rest cannot be trusted to that order.
        if (u16(2) != 42) {
            return;
        }
        const std::uint64_t directory = u32(4);
        // Room for the two-byte entry count is needed. Comparing first keeps the subtraction from
        // wrapping below zero.
        if (directory > exif.size() || exif.size() - directory < 2) {
            return;
        }
        m_directory = directory;
        m_valid = true;
    }

    // The first SHORT of tag `tag`.
    std::optional<std::uint32_t> shortOf(std::uint16_t tag) const {
        const std::optional<std::uint64_t> entry = find(tag);
        // An entry holds the tag at 0, the type at 2, the count at 4 and the value or its offset
        // at 8.
        if (!entry || u16(*entry + 2) != kShortType || u32(*entry + 4) < 1) {
            return std::nullopt;
        }
        // The value is left-aligned in its four bytes, so it must be read as 16 bits: big-endian
        // 00 06 00 00 gives 6, where a 32-bit read would give 393216.
        return u16(*entry + 8);  // one SHORT sits in the value field itself
    }

    // The first RATIONAL of tag `tag`, when it is a finite, positive number.
    std::optional<double> rationalOf(std::uint16_t tag) const {
        const std::optional<std::uint64_t> entry = find(tag);
        if (!entry || u16(*entry + 2) != kRationalType || u32(*entry + 4) < 1) {
            return std::nullopt;
        }
        // Offsets count from the start of the block, and this one comes from the file, so it is
        // checked before use.
        const std::uint64_t at = u32(*entry + 8);  // eight bytes do not fit in the entry
        if (at > m_exif.size() || m_exif.size() - at < 8) {
            return std::nullopt;
        }
        const std::uint64_t numerator = u32(at);
        const std::uint64_t denominator = u32(at + 4);
        if (numerator == 0 || denominator == 0) {
            return std::nullopt;
        }
        return static_cast<double>(numerator) / static_cast<double>(denominator);
    }

private:
    // Neither reader checks bounds; the caller must have shown that the bytes lie inside the
    // block.
    std::uint32_t u16(std::uint64_t at) const {
        return m_little ? base::le16(&m_exif[at]) : base::be16(&m_exif[at]);
    }
    std::uint64_t u32(std::uint64_t at) const {
        return m_little ? base::le32(&m_exif[at]) : base::be32(&m_exif[at]);
    }

    // Gives the offset of the first entry with the tag. The whole entry is known to lie inside the
    // block, which is why callers read its fields unchecked. With the directory at 8, entries
    // start at 10, 22, 34. A table that runs past the end stops the search there.
    std::optional<std::uint64_t> find(std::uint16_t tag) const {
        if (!m_valid) {
            return std::nullopt;
        }
        const std::uint32_t entries = u16(m_directory);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::uint64_t at = m_directory + 2 + std::uint64_t{i} * kEntryBytes;
            if (at + kEntryBytes > m_exif.size()) {
                return std::nullopt;
            }
            if (u16(at) == tag) {
                return at;
            }
        }
        return std::nullopt;
    }

    // A view, not a copy: the block must outlive this object.
    std::span<const std::uint8_t> m_exif;
    bool m_little = false;
    bool m_valid = false;
    std::uint64_t m_directory = 0;
};

// The empty span for other segments fails the constructor's size check, so callers get 1 or none
// without a case of their own.
std::span<const std::uint8_t> afterSignature(std::span<const std::uint8_t> app1) {
    static constexpr std::uint8_t kSignature[] = {'E', 'x', 'i', 'f', 0, 0};
    if (app1.size() < sizeof kSignature ||
        std::memcmp(app1.data(), kSignature, sizeof kSignature) != 0) {
        return {};
    }
    return app1.subspan(sizeof kSignature);
}

}  // namespace

int exifOrientation(std::span<const std::uint8_t> exif) {
    const std::optional<std::uint32_t> value = FirstDirectory(exif).shortOf(kOrientationTag);
    return value ? validOrientation(static_cast<long>(*value)) : 1;
}

std::optional<Resolution> exifResolution(std::span<const std::uint8_t> exif) {
    const FirstDirectory directory(exif);
    const std::optional<double> x = directory.rationalOf(kXResolutionTag);
    const std::optional<double> y = directory.rationalOf(kYResolutionTag);
    // Both axes must be present; one alone is not taken for the other.
    if (!x || !y) {
        return std::nullopt;
    }
    // A missing unit, or one of the wrong type, counts as 2, inches.
    const std::uint32_t unit = directory.shortOf(kResolutionUnitTag).value_or(2);
    if (unit != 2 && unit != kCentimetreUnit) {
        return std::nullopt;  // 1: no unit, an aspect ratio only
    }
    return unit == kCentimetreUnit
               ? Resolution{perInchFromPerCentimetre(*x), perInchFromPerCentimetre(*y)}
               : Resolution{*x, *y};
}

int jpegExifOrientation(std::span<const std::uint8_t> app1) {
    return exifOrientation(afterSignature(app1));
}

std::optional<Resolution> jpegExifResolution(std::span<const std::uint8_t> app1) {
    return exifResolution(afterSignature(app1));
}

}  // namespace tessellor::codecs
