#include "codecs/gif_decoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codecs/decode_support.h"

namespace tessellor::codecs {

namespace {

struct GifCloser {
    void operator()(GifFileType* gif) const noexcept {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

int readFromStream(GifFileType* gif, GifByteType* buffer, int length) {
    auto* stream = static_cast<std::FILE*>(gif->UserData);
    return static_cast<int>(std::fread(buffer, 1, static_cast<std::size_t>(length), stream));
}

std::string reasonFor(int error) {
    if (error == D_GIF_ERR_READ_FAILED) {
        return "the data ends early";
    }
    const char* text = GifErrorString(error);
    return text != nullptr ? text : "damaged GIF data (error " + std::to_string(error) + ")";
}

// An open GIF whose screen descriptor has been read and checked.
class GifReader {
public:
    explicit GifReader(const std::filesystem::path& file)
        : m_file(file), m_stream(openPictureFile(file)) {
        int error = 0;
        m_gif.reset(DGifOpen(m_stream.get(), readFromStream, &error));
        if (!m_gif) {
            throw pictureError(file, reasonFor(error));
        }
        checkPictureSize(file, m_gif->SWidth, m_gif->SHeight);
    }

    GifFileType* gif() const { return m_gif.get(); }

    void check(int result) const {
        if (result == GIF_ERROR) {
            throw pictureError(m_file, reasonFor(m_gif->Error));
        }
    }

private:
    std::filesystem::path m_file;
    FilePtr m_stream;  // outlives m_gif, which reads from it
    GifPtr m_gif;
};

}  // namespace

Raster decodeGif(const std::filesystem::path& file) {
    GifReader reader(file);
    GifFileType* gif = reader.gif();
    int transparent = NO_TRANSPARENT_COLOR;

    // Only the records up to the first image are read: later frames are never decoded.
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        reader.check(DGifGetRecordType(gif, &type));
        if (type == TERMINATE_RECORD_TYPE) {
            throw pictureError(file, "the file holds no image");
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            reader.check(DGifGetExtension(gif, &code, &block));
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                    transparent = control.TransparentColor;
                }
            }
            while (block != nullptr) {
                reader.check(DGifGetExtensionNext(gif, &block));
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            break;
        }
    }
    reader.check(DGifGetImageDesc(gif));

    const GifImageDesc& image = gif->Image;
    const ColorMapObject* colors = image.ColorMap != nullptr ? image.ColorMap : gif->SColorMap;
    if (colors == nullptr || colors->Colors == nullptr) {
        throw pictureError(file, "the image has no colour table");
    }

    Raster raster(gif->SWidth, gif->SHeight);
    if (image.Width <= 0 || image.Height <= 0) {
        return raster;
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(image.Width));

    // An interlaced image sends rows 0, 8, 16... then 4, 12... then 2, 6... then 1, 3...
    struct Pass {
        int first, step;
    };
    static constexpr Pass kInterlaced[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    static constexpr Pass kSequential[] = {{0, 1}};
    const auto passes =
        image.Interlace ? std::span<const Pass>(kInterlaced) : std::span<const Pass>(kSequential);
    for (const Pass& pass : passes) {
        for (int row = pass.first; row < image.Height; row += pass.step) {
            reader.check(DGifGetLine(gif, line.data(), image.Width));
            const int y = image.Top + row;
            if (y >= raster.height()) {
                continue;  // outside the logical screen
            }
            const int visible = std::min(image.Width, raster.width() - image.Left);
            for (int x = 0; x < visible; ++x) {
                const int index = line[static_cast<std::size_t>(x)];
                // The transparent colour and indices past the table leave the white.
                if (index == transparent || index >= colors->ColorCount) {
                    continue;
                }
                const GifColorType& color = colors->Colors[index];
                std::uint8_t* out = raster.pixel(image.Left + x, y);
                out[0] = color.Red;
                out[1] = color.Green;
                out[2] = color.Blue;
            }
        }
    }
    return raster;
}

PictureSize readGifSize(const std::filesystem::path& file) {
    GifReader reader(file);
    return {reader.gif()->SWidth, reader.gif()->SHeight};
}

}  // namespace tessellor::codecs
