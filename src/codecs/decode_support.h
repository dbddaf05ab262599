#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "codecs/error.h"

// Helpers shared by the picture decoders.
namespace tessellor::codecs {

// The error for a picture that cannot be read: the message names the file.
Error pictureError(const std::filesystem::path& file, const std::string& reason);

// Bytes a decoded picture may take: half of the machine's physical memory, unless a test
// has set another figure.
std::uint64_t pictureMemoryLimit();
// Sets the limit for tests; 0 returns to half of the physical memory.
void setPictureMemoryLimitForTesting(std::uint64_t bytes);

// Checks the size that a header declares before anything is allocated: throws when either side
// is zero or negative, or when a raster of that size (plus extraBytes of working memory) would
// not fit under pictureMemoryLimit(). Arithmetic cannot overflow.
void checkPictureSize(const std::filesystem::path& file, std::int64_t width, std::int64_t height,
                      std::uint64_t extraBytes = 0);

struct FileCloser {
    void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a picture for binary reading; throws naming the file when it cannot.
FilePtr openPictureFile(const std::filesystem::path& file);

// Straight alpha over white, rounded.
inline std::uint8_t blendOverWhite(std::uint8_t color, std::uint8_t alpha) {
    const unsigned value = color * alpha + 255u * (255u - alpha);
    return static_cast<std::uint8_t>((value + 127u) / 255u);
}

// Premultiplied (associated) alpha over white; a colour above its alpha is damaged data and is
// held at white rather than wrapping.
inline std::uint8_t premultipliedOverWhite(std::uint8_t color, std::uint8_t alpha) {
    const unsigned value = color + (255u - alpha);
    return static_cast<std::uint8_t>(value > 255u ? 255u : value);
}

}  // namespace tessellor::codecs
