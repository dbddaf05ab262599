/*
 * Recognises picture formats from a file's first bytes. Most tests compare fixed bytes through
 * startsWith, which checks the length first, so a short or empty head simply gives false. HEIC and
 * AVIF share one container and are told apart by the brands in its file type box.
 */
#include "codecs/file_signatures.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "base/byte_order.h"

namespace tessellor::codecs::signatures {

namespace {

bool startsWith(Head head, std::initializer_list<std::uint8_t> bytes, std::size_t at = 0) {
    return head.size() >= at + bytes.size() && std::equal(bytes.begin(), bytes.end(), &head[at]);
}

// Compares as unsigned bytes, since char may be signed.
bool startsWith(Head head, std::string_view text, std::size_t at = 0) {
    return head.size() >= at + text.size() &&
           std::equal(text.begin(), text.end(), &head[at],
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// The brands of an ISO-BMFF file type box: the major one, then the compatible ones the head
// holds.
std::vector<std::string_view> brands(Head head) {
    std::vector<std::string_view> found;
    if (!startsWith(head, "ftyp", 4) || head.size() < 12) {
        return found;
    }
    // Limited both by the size the box declares and by the bytes at hand, so brands beyond the
    // head go unseen.
    const std::size_t end = std::min<std::size_t>(base::be32(head.data()), head.size());
    const auto brandAt = [&](std::size_t at) {
        return std::string_view(reinterpret_cast<const char*>(&head[at]), 4);
    };
    found.push_back(brandAt(8));
    // Bytes 12 to 15 hold the minor version, not a brand, and are passed over. A box of 24 bytes
    // gives the major brand at 8 and compatible ones at 16 and 20. The views point into `head` and
    // are valid only as long as it is.
    for (std::size_t at = 16; at + 4 <= end; at += 4) {
        found.push_back(brandAt(at));
    }
    return found;
}

bool hasBrand(const std::vector<std::string_view>& found,
              std::span<const std::string_view> wanted) {
    return std::ranges::any_of(found, [&](std::string_view brand) {
        return std::ranges::find(wanted, brand) != wanted.end();
    });
}

constexpr std::string_view kHevcBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx"};
constexpr std::string_view kPlainHeifBrands[] = {"mif1", "msf1"};
constexpr std::string_view kAv1Brands[] = {"avif", "avis"};

}  // namespace

bool jpeg(Head head) {
    return startsWith(head, {0xFF, 0xD8, 0xFF});
}

bool png(Head head) {
    return startsWith(head, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
}

bool gif(Head head) {
    return startsWith(head, "GIF87a") || startsWith(head, "GIF89a");
}

// The number after the letters must be stored in the byte order they name.
bool tiff(Head head) {
    return startsWith(head, {'I', 'I', 42, 0}) || startsWith(head, {'M', 'M', 0, 42}) ||
           startsWith(head, {'I', 'I', 43, 0}) || startsWith(head, {'M', 'M', 0, 43});
}

bool bmp(Head head) {
    // "BM" alone begins too many texts: the info header's size must be one BMP has.
    if (!startsWith(head, "BM") || head.size() < 18) {
        return false;
    }
    // The length check above covers these four bytes, 14 to 17.
    const std::uint32_t infoSize = base::le32(&head[14]);
    return infoSize == 12 || infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 64 ||
           infoSize == 108 || infoSize == 124;
}

bool webp(Head head) {
    // Bytes 4 to 7 hold the RIFF size, which differs from file to file, so they are not compared.
    return startsWith(head, "RIFF") && startsWith(head, "WEBP", 8);
}

// A plain HEIF brand does not tell the coding, so it counts only without an AV1 brand: "mif1"
// alone passes, "mif1" with "avif" does not. A file with both "heic" and "avif" passes this test
// and avif() alike.
bool heic(Head head) {
    const std::vector<std::string_view> found = brands(head);
    return hasBrand(found, kHevcBrands) ||
           (hasBrand(found, kPlainHeifBrands) && !hasBrand(found, kAv1Brands));
}

bool avif(Head head) {
    return hasBrand(brands(head), kAv1Brands);
}

// The two forms share no beginning, so each is matched whole from byte 0.
bool jxl(Head head) {
    return startsWith(head, {0xFF, 0x0A}) ||
           startsWith(head, {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A});
}

}  // namespace tessellor::codecs::signatures
