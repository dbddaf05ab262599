/*
 * Works out where the lines between tiles fall in a picture, in whole pixels. Both layouts take
 * the margins off the source size and compute a tile's rectangle from its row and column alone, so
 * tiles may be asked for in any order. GridLayout divides the usable area by a count,
 * DimensionLayout by a size. snappedLine stands apart and moves a single line onto a block
 * boundary.
 */
#include "split/tile_geometry.h"

#include <algorithm>
#include <cmath>

#include "codecs/rounding.h"

namespace tessellor::split {

namespace {

// Equal tiles round down so that they all fit; otherwise the nearest size is taken and the last
// tile absorbs the difference. 11 pixels in 3 parts give 3 for equal tiles, else 4, 4 and 3.
std::int64_t tileSide(std::int64_t usable, int parts, bool equalTiles) {
    const double share = static_cast<double>(usable) / parts;
    return static_cast<std::int64_t>(equalTiles ? std::floor(share) : codecs::roundHalfEven(share));
}

std::int64_t ceilDiv(std::int64_t value, int by) {
    return static_cast<std::int64_t>(std::ceil(static_cast<double>(value) / by));
}

}  // namespace

// The tile sides are computed from m_usableWidth and m_usableHeight, so those must stay declared
// before them in the class.
GridLayout::GridLayout(int sourceWidth, int sourceHeight, const GridSettings& settings,
                       const Margins& margins)
    : m_settings(settings),
      m_margins(margins),
      m_usableWidth(std::int64_t{sourceWidth} - margins.left - margins.right),
      m_usableHeight(std::int64_t{sourceHeight} - margins.top - margins.bottom),
      m_tileWidth(tileSide(m_usableWidth, settings.columns, settings.equalTiles)),
      m_tileHeight(tileSide(m_usableHeight, settings.rows, settings.equalTiles)) {}

std::int64_t GridLayout::tileCount() const {
    return std::int64_t{m_settings.columns} * m_settings.rows;
}

bool GridLayout::allTilesHaveSize() const {
    if (m_tileWidth < 1 || m_tileHeight < 1)
        return false;
    // Rounding down never takes more than there is, but rounding to nearest can: 8 pixels in 5
    // columns make tiles of 2, and four of them leave 0 for the last.
    if (m_settings.equalTiles)
        return true;
    // The last column and row take what is left, which rounding may have used up.
    return m_usableWidth - (m_settings.columns - 1) * m_tileWidth >= 1 &&
           m_usableHeight - (m_settings.rows - 1) * m_tileHeight >= 1;
}

TileRect GridLayout::tile(int row, int column) const {
    const std::int64_t left = m_margins.left + column * m_tileWidth;
    const std::int64_t top = m_margins.top + row * m_tileHeight;
    const bool lastColumn = !m_settings.equalTiles && column == m_settings.columns - 1;
    const bool lastRow = !m_settings.equalTiles && row == m_settings.rows - 1;
    const std::int64_t width =
        lastColumn ? m_usableWidth - (m_settings.columns - 1) * m_tileWidth : m_tileWidth;
    const std::int64_t height =
        lastRow ? m_usableHeight - (m_settings.rows - 1) * m_tileHeight : m_tileHeight;
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(left + width),
            static_cast<int>(top + height)};
}

std::int64_t GridLayout::tileNumber(std::int64_t n) const {
    return m_settings.inverse ? tileCount() - n + 1 : n;
}

DimensionLayout::DimensionLayout(int sourceWidth, int sourceHeight, int tileWidth, int tileHeight,
                                 const Margins& margins)
    : m_margins(margins),
      m_tileWidth(tileWidth),
      m_tileHeight(tileHeight),
      m_right(std::int64_t{sourceWidth} - margins.right),
      m_bottom(std::int64_t{sourceHeight} - margins.bottom) {
    const std::int64_t usableWidth = m_right - margins.left;
    const std::int64_t usableHeight = m_bottom - margins.top;
    m_tileCount = ceilDiv(usableWidth, tileWidth) * ceilDiv(usableHeight, tileHeight);
    if (usableWidth > 0 && usableHeight > 0) {
        m_columns = static_cast<int>(ceilDiv(usableWidth, tileWidth));
        m_rows = static_cast<int>(ceilDiv(usableHeight, tileHeight));
    }
}

TileRect DimensionLayout::tile(int row, int column) const {
    const std::int64_t left = m_margins.left + std::int64_t{column} * m_tileWidth;
    const std::int64_t top = m_margins.top + std::int64_t{row} * m_tileHeight;
    // The sum is made in 64 bits and then clipped: with no margins, tiles of 300 in a width of
    // 1000 start at 900 in the fourth column and end at 1000, not 1200.
    return {static_cast<int>(left), static_cast<int>(top),
            static_cast<int>(std::min(left + m_tileWidth, m_right)),
            static_cast<int>(std::min(top + m_tileHeight, m_bottom))};
}

int snappedLine(int position, int block, int previous, int end, int origin) {
    // Covers the size 0 of a source without blocks, which could not be divided by.
    if (block <= 1)
        return position;
    const std::int64_t offset = std::int64_t{position} - origin;
    // Integer division rounds toward zero, so a negative offset is shifted first to round down:
    // offset -3 with blocks of 8 gives -10 / 8 = -1, the boundary 8 before the origin.
    const std::int64_t below =
        origin + (offset >= 0 ? offset / block : (offset - block + 1) / block) * block;
    const std::int64_t above = below + block;
    const auto fits = [&](std::int64_t line) { return line > previous && line < end; };
    // A tie goes to the lower boundary: 100 with blocks of 8 from 0 lies 4 from both 96 and 104
    // and tries 96 first.
    const bool nearerBelow = position - below <= above - position;
    const std::int64_t first = nearerBelow ? below : above;
    const std::int64_t second = nearerBelow ? above : below;
    if (fits(first))
        return static_cast<int>(first);
    if (fits(second))
        return static_cast<int>(second);
    return position;
}

}  // namespace tessellor::split
