#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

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
    // Where the lines lie on a picture of the given width and height when they are not where the
    // grid puts them (moved to a JPEG source's blocks), in its pixels; none: the grid's.
    struct Lines {
        std::vector<int> xs;
        std::vector<int> ys;
    };
    using LinesOf = std::function<std::optional<Lines>(int width, int height)>;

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

    // drawWithin() on the copy kept of `file`, read nothing: null when no copy of the file as it
    // is now is kept.
    const ReducedPicture* drawKept(const std::filesystem::path& file, int columns, int rows,
                                   bool equalTiles, const AreaOf& areaOf = {},
                                   const LinesOf& linesOf = {});
    // Keeps `picture`, read elsewhere, as the copy of `file` in place of any other; a copy that
    // is not `whole` (a thumbnail shown while the picture is read) is shown until one is.
    void keep(const std::filesystem::path& file, ReducedPicture picture, bool whole = true);
    // Whether the whole copy of `file`, as the file is now, is kept.
    bool holdsWhole(const std::filesystem::path& file) {
        return m_whole && m_cache.find(file) != nullptr;
    }

    // Pictures are read upright, or as stored; a change drops the copy kept.
    void setOrient(codecs::Orient orient);
    codecs::Orient orient() const { return m_orient; }

private:
    PictureCache m_cache;
    codecs::Orient m_orient = codecs::Orient::Upright;
    std::optional<LineBands> m_drawn;  // the lines on the kept copy now
    bool m_whole = true;               // the kept copy is not a thumbnail
};

}  // namespace tessellor::sources
