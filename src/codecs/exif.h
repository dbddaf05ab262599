#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "codecs/picture_metadata.h"

namespace tessellor::codecs {

// The orientation an EXIF block states (a TIFF header and its first directory, as in a JPEG's
// APP1 after "Exif\0\0" or a PNG's eXIf), 1 to 8; 1 when it states none, an unknown value, or
// cannot be read. Reads only inside `exif`.
int exifOrientation(std::span<const std::uint8_t> exif);

// The resolution an EXIF block states in inches or centimetres; none without a unit or when it
// cannot be read.
std::optional<Resolution> exifResolution(std::span<const std::uint8_t> exif);

// The same for a JPEG APP1 segment's data, which starts "Exif\0\0"; 1 or none for any other APP1.
int jpegExifOrientation(std::span<const std::uint8_t> app1);
std::optional<Resolution> jpegExifResolution(std::span<const std::uint8_t> app1);

}  // namespace tessellor::codecs
