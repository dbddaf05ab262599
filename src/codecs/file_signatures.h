#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// How the files of each format begin, for reading a picture by what it is rather than by what
// its name says. Each is given a file's first bytes (at most kHeadBytes, fewer when the file is
// shorter) and tells whether they begin as that format's files do.
namespace tessellor::codecs::signatures {

inline constexpr std::size_t kHeadBytes = 64;

using Head = std::span<const std::uint8_t>;

bool jpeg(Head head);
bool png(Head head);
bool gif(Head head);
bool tiff(Head head);  // either byte order, classic or BigTIFF
bool bmp(Head head);
bool webp(Head head);
bool heic(Head head);  // an ISO-BMFF file type box with a HEVC brand, or a plain HEIF one
bool avif(Head head);  // the same with an AV1 brand
bool jxl(Head head);   // a bare codestream or the container

}  // namespace tessellor::codecs::signatures
