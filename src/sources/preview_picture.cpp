#include "sources/preview_picture.h"

#include <utility>

#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::sources {

const ReducedPicture& PreviewPicture::draw(const std::filesystem::path& file, int columns, int rows,
                                           bool equalTiles, const Read& read,
                                           codecs::Orient orient) {
    ReducedPicture* picture = m_cache.find(file);
    if (picture && m_drawn) {
        drawBands(picture->pixels, *m_drawn);  // XOR: drawing them again takes them off
    } else if (!picture) {
        m_drawn.reset();
        picture = &m_cache.load(file, [&] {
            if (read)
                return read();
            return reducePicture(*codecs::convertRows(codecs::openPictureRows(file, orient),
                                                      codecs::PixelFormat::rgb8()));
        });
    }
    m_drawn.reset();
    const SplitLines lines =
        splitLinesFor(picture->width, picture->height, columns, rows, equalTiles);
    LineBands bands = bandsOf(lines, picture->width, picture->height, picture->pixels.width(),
                              picture->pixels.height());
    drawBands(picture->pixels, bands);
    m_drawn = std::move(bands);
    return *picture;
}

}  // namespace tessellor::sources
