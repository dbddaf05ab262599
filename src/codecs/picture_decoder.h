#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "codecs/picture_rows.h"
#include "codecs/raster.h"

namespace tessellor::codecs {

struct PictureSize {
    int width;
    int height;
    int orientation = 1;  // as the file states it: the size is the stored one
};

// The size a picture of `size` has when turned upright.
inline PictureSize uprightSize(PictureSize size) {
    if (size.orientation >= 5 && size.orientation <= 8) {
        return {size.height, size.width, 1};
    }
    return {size.width, size.height, 1};
}

// Decodes a picture file into a 24-bit raster with the reader of the format its first bytes
// say, or, when no format knows them, of the one its extension (in any letter case) names; a
// name whose extension no format has fails as ever. Transparent pixels are blended over white; an
// animation gives its first frame, a TIFF its first page. Throws base::Error.
Raster decodePicture(const std::filesystem::path& file, Orient orient = Orient::Upright);

// The same for a picture held in memory: `name` stands for its file, in the choice of decoder
// and in errors, which are those of the file.
Raster decodePicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                     Orient orient = Orient::Upright);

// The picture's size from its header alone where the format allows, with the same checks of the
// header as decodePicture, and the whole file checked as far as that needs no decoding; upright
// unless `orient` says otherwise. Throws base::Error.
PictureSize readPictureSize(const std::filesystem::path& file, Orient orient = Orient::Upright);
PictureSize readPictureSize(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                            Orient orient = Orient::Upright);

// The name of the format the picture is read as ("WebP") when its name says another; empty when
// the two agree. Throws base::Error.
std::string_view formatOtherThanNamed(const std::filesystem::path& file);

}  // namespace tessellor::codecs
