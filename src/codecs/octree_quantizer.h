#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/raster.h"

namespace tessellor::codecs {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A palette of at most `maxColours` entries for `image` by octree quantisation: every pixel is
// counted in an octree of its colour bits, and while there are too many leaves the least-used
// branch of the deepest level is merged into one leaf. Each entry is the mean of its leaf.
std::vector<Rgb> octreePalette(RasterView image, int maxColours);

// The same palette built from rows handed over a few at a time, top row first.
class OctreeQuantizer {
public:
    explicit OctreeQuantizer(int maxColours);
    ~OctreeQuantizer();
    OctreeQuantizer(const OctreeQuantizer&) = delete;
    OctreeQuantizer& operator=(const OctreeQuantizer&) = delete;

    void add(RasterView rows);
    std::vector<Rgb> palette() const;

private:
    class Tree;
    std::unique_ptr<Tree> m_tree;
};

// The palette entry nearest to a colour (squared RGB distance, ties to the lower index). Each
// cell of the colour cube keeps the few entries that can be nearest inside it, built on first
// use, so a search looks at a handful of entries instead of the whole palette.
class NearestColourFinder {
public:
    explicit NearestColourFinder(std::vector<Rgb> palette);

    int find(int r, int g, int b) {
        const int cell = ((r >> kCellShift) << (2 * kCellBits)) | ((g >> kCellShift) << kCellBits) |
                         (b >> kCellShift);
        if (m_cellStart[cell] < 0) {
            buildCell(cell);
        }
        const std::size_t first = static_cast<std::size_t>(m_cellStart[cell]);
        const std::uint8_t* candidate = m_candidates.data() + first;
        const std::int32_t* bound = m_candidateBounds.data() + first;
        const std::uint8_t* end = candidate + m_cellCount[cell];
        int best = *candidate;
        int bestDistance = distance(m_palette[best], r, g, b);
        // Candidates come by their least distance to the cell: once that exceeds the best
        // distance found, no later one can be nearer or tie.
        for (++candidate, ++bound; candidate != end && *bound <= bestDistance;
             ++candidate, ++bound) {
            const int d = distance(m_palette[*candidate], r, g, b);
            if (d < bestDistance || (d == bestDistance && *candidate < best)) {
                best = *candidate;
                bestDistance = d;
            }
        }
        return best;
    }

    const std::vector<Rgb>& palette() const { return m_palette; }

private:
    static constexpr int kCellBits = 5;
    static constexpr int kCellShift = 8 - kCellBits;

    static int distance(Rgb c, int r, int g, int b) {
        return (c.r - r) * (c.r - r) + (c.g - g) * (c.g - g) + (c.b - b) * (c.b - b);
    }
    void buildCell(int cell);

    std::vector<Rgb> m_palette;
    std::vector<std::int32_t> m_cellStart;
    std::vector<std::uint16_t> m_cellCount;
    std::vector<std::uint8_t> m_candidates;
    std::vector<std::int32_t> m_candidateBounds;  // least distance of each candidate to its cell
};

// Maps rows of RGB pixels to indices of a palette of at most 256 entries with Floyd–Steinberg
// error diffusion. Rows go in serpentine order (even rows left to right, odd rows right to
// left), which avoids the diagonal drift of one-way scanning. Call once per row, top to bottom.
class FloydSteinbergDitherer {
public:
    FloydSteinbergDitherer(std::vector<Rgb> palette, int width);

    void mapRow(const std::uint8_t* rgb, std::uint8_t* indices);
    // The same for a row some of whose pixels are clear (`clear[x]` not 0): those are given no
    // index, pass on no error and drop the error that reaches them.
    void mapRow(const std::uint8_t* rgb, std::uint8_t* indices, const std::uint8_t* clear);

private:
    template <bool kMasked>
    void map(const std::uint8_t* rgb, std::uint8_t* indices, const std::uint8_t* clear);

    NearestColourFinder m_finder;
    int m_width;
    int m_row = 0;
    // Error sums for this row and the next, 16 times the pixel error, one cell of margin each
    // side so the edges need no tests.
    std::vector<int> m_current;
    std::vector<int> m_next;
};

}  // namespace tessellor::codecs
