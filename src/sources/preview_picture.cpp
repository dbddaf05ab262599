#include "sources/preview_picture.h"

#include <utility>

#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::sources {

void PreviewPicture::setOrient(codecs::Orient orient) {
    if (orient != m_orient) {
        m_cache = PictureCache();
        m_drawn.reset();
        m_orient = orient;
    }
}

const ReducedPicture& PreviewPicture::draw(const std::filesystem::path& file, int columns, int rows,
                                           bool equalTiles, const Read& read) {
    return drawWithin(file, columns, rows, equalTiles, {}, read);
}

const ReducedPicture& PreviewPicture::drawWithin(const std::filesystem::path& file, int columns,
                                                 int rows, bool equalTiles, const AreaOf& areaOf,
                                                 const Read& read) {
    if (!holdsWhole(file)) {
        // The old copy goes before the new one is made.
        m_cache.clear();
        m_drawn.reset();
        keep(file, read
                       ? read()
                       : reducePicture(*codecs::convertRows(codecs::openPictureRows(file, m_orient),
                                                            codecs::PixelFormat::rgb8())));
    }
    return *drawKept(file, columns, rows, equalTiles, areaOf);
}

void PreviewPicture::keep(const std::filesystem::path& file, ReducedPicture picture, bool whole) {
    m_drawn.reset();
    m_whole = whole;
    m_cache.load(file, [&] { return std::move(picture); });
}

const ReducedPicture* PreviewPicture::drawKept(const std::filesystem::path& file, int columns,
                                               int rows, bool equalTiles, const AreaOf& areaOf,
                                               const LinesOf& linesOf) {
    ReducedPicture* picture = m_cache.find(file);
    if (!picture)
        return nullptr;
    if (m_drawn)
        drawBands(picture->pixels, *m_drawn);  // XOR: drawing them again takes them off
    m_drawn.reset();
    const std::optional<Area> area =
        areaOf ? areaOf(picture->width, picture->height) : std::nullopt;
    SplitLines lines =
        area ? splitLinesFor(area->width, area->height, columns, rows, equalTiles)
             : splitLinesFor(picture->width, picture->height, columns, rows, equalTiles);
    if (area) {
        for (int& x : lines.xs)
            x += area->left;
        for (int& y : lines.ys)
            y += area->top;
    }
    // Moved lines keep the grid's pen.
    if (std::optional<Lines> moved =
            linesOf ? linesOf(picture->width, picture->height) : std::nullopt) {
        lines.xs = std::move(moved->xs);
        lines.ys = std::move(moved->ys);
    }
    LineBands bands = bandsOf(lines, picture->width, picture->height, picture->pixels.width(),
                              picture->pixels.height());
    drawBands(picture->pixels, bands);
    m_drawn = std::move(bands);
    return picture;
}

}  // namespace tessellor::sources
