/*
 * Picks the codec for a picture and gives back its rows, its size or a whole raster, turned
 * upright when asked. The file entry points look the name up first with codecForFile, then open a
 * PictureInput, let codecForPicture choose the codec and hand the input over to it. Those codec
 * calls run inside withMemoryError, which names the picture when memory runs out. Full decoding is
 * built on row opening: the rows are converted to 24-bit RGB and then collected.
 */
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "codecs/codec_table.h"
#include "codecs/decode_support.h"
#include "codecs/library_boundary.h"

namespace tessellor::codecs {

namespace {

// Runs `open`, telling of memory that ran out as of any other failure to read the picture.
template <typename Open>
auto withMemoryError(const std::filesystem::path& name, Open open) {
    try {
        return withRefusalsAsMemory(open);
    } catch (const std::bad_alloc&) {
        // A size under the limit can still find the memory taken by others.
        throw OutOfMemory(name);
    }
}

std::unique_ptr<PictureRows> openRows(PictureInput input, Orient orient) {
    // A copy of the name is kept because the input is moved into the codec, while orientRows and
    // the error report still need the name afterwards.
    const std::filesystem::path name = input.name();
    const Codec& codec = codecForPicture(input);
    return withMemoryError(name, [&] {
        std::unique_ptr<PictureRows> rows = codec.openRows(std::move(input), orient);
        // std::move is needed here: a conditional expression does not move a local by itself, and
        // a unique_ptr cannot be copied.
        return orient == Orient::Upright ? orientRows(std::move(rows), name) : std::move(rows);
    });
}

PictureSize readSize(PictureInput input, Orient orient) {
    const std::filesystem::path name = input.name();
    const Codec& codec = codecForPicture(input);
    const PictureSize size =
        withMemoryError(name, [&] { return codec.readSize(std::move(input)); });
    // A stored 400 x 300 picture with orientation 6 is reported as 300 x 400 with orientation 1;
    // read as stored, it keeps 400 x 300 and the 6.
    return orient == Orient::Upright ? uprightSize(size) : size;
}

}  // namespace

// A name no format has fails before the file is opened, as it always has.
std::unique_ptr<PictureRows> openPictureRows(const std::filesystem::path& file, Orient orient) {
    codecForFile(file);
    return openRows(PictureInput::fromFile(file), orient);
}

std::unique_ptr<PictureRows> openPictureRows(std::span<const std::uint8_t> bytes,
                                             const std::filesystem::path& name, Orient orient) {
    return openRows(PictureInput::fromMemory(bytes, name), orient);
}

ReducedRows openReducedPictureRows(const std::filesystem::path& file, int coverSide,
                                   Orient orient) {
    codecForFile(file);
    return withMemoryError(file, [&] {
        ReducedRows reduced;
        PictureInput input = PictureInput::fromFile(file);
        const Codec& codec = codecForPicture(input);
        if (codec.openReducedRows) {
            // The rows no longer tell the picture's own size: the probe does.
            const PictureSize size = readPictureSize(file, orient);
            // Turning swaps the sides but not the longer one, so the test holds for either orient.
            // With a coverSide of 1000, a 4000 x 3000 picture is reduced and a 1000 x 800 one is
            // opened in full.
            if (std::max(size.width, size.height) > coverSide) {
                std::unique_ptr<PictureRows> rows =
                    codec.openReducedRows(std::move(input), coverSide);
                reduced.rows =
                    orient == Orient::Upright ? orientRows(std::move(rows), file) : std::move(rows);
                reduced.width = size.width;
                reduced.height = size.height;
                return reduced;
            }
        }
        // Reached with `input` unused; the file is opened afresh, and these full-size rows tell
        // the picture's size themselves.
        reduced.rows = openPictureRows(file, orient);
        reduced.width = reduced.rows->width();
        reduced.height = reduced.rows->height();
        return reduced;
    });
}

std::unique_ptr<PictureRows> openThumbnailRows(const std::filesystem::path& file, Orient orient) {
    codecForFile(file);
    PictureInput input = PictureInput::fromFile(file);
    const Codec& codec = codecForPicture(input);
    if (!codec.openThumbnailRows) {
        return nullptr;
    }
    return withMemoryError(file, [&]() -> std::unique_ptr<PictureRows> {
        std::unique_ptr<PictureRows> rows = codec.openThumbnailRows(std::move(input));
        // Null rows have to be returned before orientRows, which reads their metadata at once.
        if (!rows || orient != Orient::Upright) {
            return rows;
        }
        return orientRows(std::move(rows), file);
    });
}

Raster decodePicture(const std::filesystem::path& file, Orient orient) {
    return withMemoryError(file, [&] {
        // readAllRows accepts 24-bit RGB only, hence the conversion. The memory for the raster is
        // claimed in here too, so running out of it is reported under the file's name.
        return readAllRows(*convertRows(openPictureRows(file, orient), PixelFormat::rgb8()));
    });
}

Raster decodePicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                     Orient orient) {
    return withMemoryError(name, [&] {
        return readAllRows(*convertRows(openPictureRows(bytes, name, orient), PixelFormat::rgb8()));
    });
}

PictureSize readPictureSize(const std::filesystem::path& file, Orient orient) {
    codecForFile(file);
    return readSize(PictureInput::fromFile(file), orient);
}

PictureSize readPictureSize(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                            Orient orient) {
    return readSize(PictureInput::fromMemory(bytes, name), orient);
}

std::string_view formatOtherThanNamed(const std::filesystem::path& file) {
    const Codec& named = codecForFile(file);
    PictureInput input = PictureInput::fromFile(file);
    const Codec& found = codecForPicture(input);
    // Codecs are compared by address, so both lookups must refer to the same codec objects; a copy
    // would count as another format.
    return &found == &named ? std::string_view() : found.name;
}

}  // namespace tessellor::codecs
