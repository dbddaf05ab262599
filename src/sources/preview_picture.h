#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "codecs/picture_rows.h"
#include "sources/picture_cache.h"
#include "sources/reduced_picture.h"
#include "sources/split_lines.h"

namespace tessellor::sources {

// The preview's picture: the reduced copy of one file, kept between redraws, with the grid's
// cutting lines drawn on it in place. A change of the grid takes the old lines off and draws the
// new ones, each a pass over the copy, with no decode and no other copy.
class PreviewPicture {
public:
    using Read = PictureCache::Decode;

    // Part of a picture, in its own pixels.
    struct Area {
        int left = 0;
        int top = 0;
        int width = 0;
        int height = 0;
    };
    // The part of a picture of the given width and height the grid covers; none: all of it.
    using AreaOf = std::function<std::optional<Area>(int width, int height)>;

    // The copy of `file` with the lines of a grid of columns x rows drawn on it, placed as on
    // the picture itself and scaled to the copy. The copy of another file is dropped first and
    // `file` read with `read` (by default: its rows reduced as they stream, turned as `orient`
    // says). Throws what reading
    // throws, and keeps nothing then.
    const ReducedPicture& draw(const std::filesystem::path& file, int columns, int rows,
                               bool equalTiles, const Read& read = {});
    // draw() with the grid over the part of the picture `areaOf` gives.
    const ReducedPicture& drawWithin(const std::filesystem::path& file, int columns, int rows,
                                     bool equalTiles, const AreaOf& areaOf, const Read& read = {});

    // Pictures are read upright, or as stored; a change drops the copy kept.
    void setOrient(codecs::Orient orient);

private:
    PictureCache m_cache;
    codecs::Orient m_orient = codecs::Orient::Upright;
    std::optional<LineBands> m_drawn;  // the lines on the kept copy now
};

}  // namespace tessellor::sources
