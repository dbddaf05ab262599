/*
 * Turns RGB pixels into a small palette and then maps pixels to that palette. Colours sink into an
 * octree, which is cut back to the leaf limit after each insertion, so it never holds many more
 * nodes than the palette calls for; the palette is then read from the leaf means. The
 * nearest-colour search builds its candidate lists cell by cell as colours are asked for. The
 * ditherer adds the error carried from earlier pixels, asks that search for an index and spreads
 * the new error, so its rows depend on one another and must come in order.
 */
#include "octree_quantizer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tessellor::codecs {

namespace {

// Eight levels use up all the bits of an 8-bit channel, so a leaf at this depth holds exactly one
// colour.
constexpr int kLeafLevel = 8;

class Octree {
public:
    // A limit below 1 is raised to 1, so that merging can reach it. The root takes index 0, where
    // add() and collect() start.
    explicit Octree(int maxColours) : m_maxColours(std::max(maxColours, 1)) { newNode(0); }

    // Walks from the root to a leaf, making the missing nodes, with one bit of each channel
    // choosing the child. The colour (200, 100, 50) takes child 4 at the root (top bits 1, 0, 0)
    // and child 6 below it (bits 1, 1, 0).
    void add(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint64_t count) {
        std::int32_t n = 0;
        for (;;) {
            Node& node = m_nodes[n];
            // Counted on the whole path, not just in the leaf: reduce() compares branches by it
            // and need not add up counts when it merges.
            node.count += count;
            if (node.leaf) {
                node.sum[0] += r * count;
                node.sum[1] += g * count;
                node.sum[2] += b * count;
                break;
            }
            // Level 0 reads bit 7 and level 7 reads bit 0. Nodes at level 8 are leaves and have
            // left the loop, so the shift is never negative.
            const int shift = 7 - node.level;
            const int index =
                (((r >> shift) & 1) << 2) | (((g >> shift) & 1) << 1) | ((b >> shift) & 1);
            std::int32_t child = node.child[index];
            if (child < 0) {
                const int level = node.level + 1;
                child = newNode(level);  // may move m_nodes
                // Looked up afresh, since `node` may refer to memory that the growing vector has
                // given up.
                m_nodes[n].child[index] = child;
                ++m_nodes[n].childCount;
            }
            n = child;
        }
        // A merge of a node with a single child frees no leaf, so one call may not be enough. At
        // worst the root becomes the only leaf, which meets any limit.
        while (m_leaves > m_maxColours) {
            reduce();
        }
    }

    std::vector<Rgb> palette() const {
        std::vector<Rgb> colours;
        colours.reserve(static_cast<std::size_t>(m_leaves));
        collect(0, colours);
        return colours;
    }

private:
    struct Node {
        std::uint64_t sum[3] = {};
        std::uint64_t count = 0;  // pixels in or below this node
        std::int32_t child[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        std::uint8_t level = 0;
        std::uint8_t childCount = 0;
        bool leaf = false;
    };

    // Takes a slot freed by reduce() before growing m_nodes. Inner nodes are listed under their
    // level as candidates for merging; leaves are only counted.
    std::int32_t newNode(int level) {
        std::int32_t n;
        if (!m_free.empty()) {
            n = m_free.back();
            m_free.pop_back();
            // The slot still holds the sums and count of the leaf that was merged away.
            m_nodes[n] = Node{};
        } else {
            n = static_cast<std::int32_t>(m_nodes.size());
            m_nodes.emplace_back();
        }
        Node& node = m_nodes[n];
        node.level = static_cast<std::uint8_t>(level);
        node.leaf = level == kLeafLevel;
        if (node.leaf) {
            ++m_leaves;
        } else {
            m_reducible[level].push_back(n);
        }
        return n;
    }

    // Merges the least-used node of the deepest level that has any into one leaf. Its children
    // are all leaves: a deeper non-leaf would be on a deeper list.
    void reduce() {
        int level = kLeafLevel - 1;
        while (m_reducible[level].empty()) {
            --level;  // the root is never merged while leaves > 1, so this stops at 0
        }
        std::vector<std::int32_t>& list = m_reducible[level];
        std::size_t chosen = 0;
        for (std::size_t i = 1; i < list.size(); ++i) {
            if (m_nodes[list[i]].count < m_nodes[list[chosen]].count) {
                chosen = i;
            }
        }
        const std::int32_t n = list[chosen];
        // The last entry fills the gap, which saves shifting the list. The node must leave it, as
        // it is about to become a leaf.
        list[chosen] = list.back();
        list.pop_back();

        Node& node = m_nodes[n];
        for (std::int32_t& child : node.child) {
            if (child >= 0) {
                for (int c = 0; c < 3; ++c) {
                    // Only the sums move up; the count already includes the children.
                    node.sum[c] += m_nodes[child].sum[c];
                }
                m_free.push_back(child);
                // The slot may soon belong to another branch, so the link to it has to go.
                child = -1;
            }
        }
        // The children's leaves go and one comes: merging three children lowers the total by two.
        m_leaves -= node.childCount - 1;
        node.childCount = 0;
        node.leaf = true;
    }

    void collect(std::int32_t n, std::vector<Rgb>& colours) const {
        const Node& node = m_nodes[n];
        if (node.leaf) {
            if (node.count > 0) {
                // Half the count is added to round to the nearest value: a sum of 7 over 2 pixels
                // gives (7 + 1) / 2 = 4.
                auto mean = [&](int c) {
                    return static_cast<std::uint8_t>((node.sum[c] + node.count / 2) / node.count);
                };
                colours.push_back({mean(0), mean(1), mean(2)});
            }
            return;
        }
        for (std::int32_t child : node.child) {
            if (child >= 0) {
                collect(child, colours);
            }
        }
    }

    int m_maxColours;
    int m_leaves = 0;
    std::vector<Node> m_nodes;
    std::vector<std::int32_t> m_free;
    std::array<std::vector<std::int32_t>, kLeafLevel> m_reducible;
};

}  // namespace

// Gives the class named in the header its body, so the octree itself can stay local to this file.
class OctreeQuantizer::Tree : public Octree {
    using Octree::Octree;
};

OctreeQuantizer::OctreeQuantizer(int maxColours) : m_tree(std::make_unique<Tree>(maxColours)) {}
// Defined here because destroying the unique_ptr needs the complete Tree.
OctreeQuantizer::~OctreeQuantizer() = default;

std::vector<Rgb> OctreeQuantizer::palette() const {
    return m_tree->palette();
}

// An image without pixels gives an empty palette, which NearestColourFinder refuses.
std::vector<Rgb> octreePalette(RasterView image, int maxColours) {
    OctreeQuantizer quantizer(maxColours);
    quantizer.add(image);
    return quantizer.palette();
}

void OctreeQuantizer::add(RasterView image) {
    Octree& tree = *m_tree;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.row(y);
        const std::uint8_t* end = p + static_cast<std::size_t>(image.width) * 3;
        while (p != end) {
            // Runs of one colour go in at once.
            const std::uint8_t* run = p + 3;
            while (run != end && run[0] == p[0] && run[1] == p[1] && run[2] == p[2]) {
                run += 3;
            }
            // The run length is in bytes: 12 bytes count as 4 pixels. A run ends with its row at
            // the latest.
            tree.add(p[0], p[1], p[2], static_cast<std::uint64_t>(run - p) / 3);
            p = run;
        }
    }
}

// There are 32 × 32 × 32 cells, and a start of -1 marks one not yet built. The limit of 256
// entries lets a candidate be stored in one byte.
NearestColourFinder::NearestColourFinder(std::vector<Rgb> palette)
    : m_palette(std::move(palette)),
      m_cellStart(std::size_t{1} << (3 * kCellBits), -1),
      m_cellCount(std::size_t{1} << (3 * kCellBits), 0) {
    if (m_palette.empty() || m_palette.size() > 256) {
        throw std::invalid_argument("a palette needs 1 to 256 entries");
    }
}

// Say the cell spans 0 to 7 in each channel. Entry (10, 10, 10) lies between 3 × 3² = 27 and 3 ×
// 10² = 300 from its colours, so the bound is at most 300. Entry (20, 20, 20) is at least 3 × 13²
// = 507 away and is dropped.
void NearestColourFinder::buildCell(int cell) {
    constexpr int kSize = 1 << kCellShift;
    const int low[3] = {(cell >> (2 * kCellBits)) << kCellShift,
                        ((cell >> kCellBits) & ((1 << kCellBits) - 1)) << kCellShift,
                        (cell & ((1 << kCellBits) - 1)) << kCellShift};
    auto channels = [](Rgb c) { return std::array<int, 3>{c.r, c.g, c.b}; };
    // An entry can be nearest somewhere in the cell only if its least distance to the cell is
    // within the greatest distance from the cell to the entry that is nearest in the worst case.
    std::vector<int> nearest(m_palette.size());
    int bound = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < m_palette.size(); ++i) {
        const auto v = channels(m_palette[i]);
        int least = 0;
        int most = 0;
        for (int c = 0; c < 3; ++c) {
            const int lo = low[c];
            const int hi = low[c] + kSize - 1;
            const int outside = v[c] < lo ? lo - v[c] : (v[c] > hi ? v[c] - hi : 0);
            // The farthest value of a range is one of its two ends, so testing those is enough.
            const int far = std::max(std::abs(v[c] - lo), std::abs(v[c] - hi));
            least += outside * outside;
            most += far * far;
        }
        nearest[i] = least;
        bound = std::min(bound, most);
    }
    std::vector<std::uint8_t> chosen;
    for (std::size_t i = 0; i < m_palette.size(); ++i) {
        // Equality stays in, so an entry that could tie is still there for the lower-index rule.
        // The entry that set the bound passes as well, so no list is empty and find() may read its
        // first candidate unchecked.
        if (nearest[i] <= bound) {
            chosen.push_back(static_cast<std::uint8_t>(i));
        }
    }
    std::stable_sort(chosen.begin(), chosen.end(),
                     [&](std::uint8_t a, std::uint8_t b) { return nearest[a] < nearest[b]; });
    // All cells share one pair of arrays and only append to them, so the offsets of cells built
    // earlier stay valid.
    m_cellStart[cell] = static_cast<std::int32_t>(m_candidates.size());
    for (const std::uint8_t i : chosen) {
        m_candidates.push_back(i);
        m_candidateBounds.push_back(nearest[i]);
    }
    m_cellCount[cell] = static_cast<std::uint16_t>(m_candidates.size() -
                                                   static_cast<std::size_t>(m_cellStart[cell]));
}

FloydSteinbergDitherer::FloydSteinbergDitherer(std::vector<Rgb> palette, int width)
    : m_finder(std::move(palette)),
      m_width(width),
      m_current((static_cast<std::size_t>(width) + 2) * 3, 0),
      m_next((static_cast<std::size_t>(width) + 2) * 3, 0) {}

void FloydSteinbergDitherer::mapRow(const std::uint8_t* rgb, std::uint8_t* indices) {
    map<false>(rgb, indices, nullptr);
}

void FloydSteinbergDitherer::mapRow(const std::uint8_t* rgb, std::uint8_t* indices,
                                    const std::uint8_t* clear) {
    map<true>(rgb, indices, clear);
}

// The mask test is settled at compile time, so rows without a mask pay nothing for it.
template <bool kMasked>
void FloydSteinbergDitherer::map(const std::uint8_t* rgb, std::uint8_t* indices,
                                 const std::uint8_t* clear) {
    const std::vector<Rgb>& palette = m_finder.palette();
    const bool leftToRight = m_row % 2 == 0;
    const int step = leftToRight ? 1 : -1;
    int x = leftToRight ? 0 : m_width - 1;
    for (int i = 0; i < m_width; ++i, x += step) {
        // Cell x + 1 holds pixel x; the margins take the error pushed past the edges.
        int* here = m_current.data() + static_cast<std::ptrdiff_t>(x + 1) * 3;
        // The next pixel in scan direction, which on odd rows is the one to the left.
        int* ahead = here + step * 3;
        int* below = m_next.data() + static_cast<std::ptrdiff_t>(x + 1) * 3;
        if constexpr (kMasked) {
            if (clear[x] != 0) {
                continue;
            }
        }
        const std::uint8_t* pixel = rgb + static_cast<std::ptrdiff_t>(x) * 3;
        int value[3];
        for (int c = 0; c < 3; ++c) {
            // The sums are in sixteenths, and adding 8 rounds them: 40 becomes 48 >> 4 = 3. The
            // clamp keeps the colour inside the cube that find() indexes.
            value[c] = std::clamp(pixel[c] + ((here[c] + 8) >> 4), 0, 255);
        }
        const int index = m_finder.find(value[0], value[1], value[2]);
        indices[x] = static_cast<std::uint8_t>(index);
        const Rgb chosen = palette[static_cast<std::size_t>(index)];
        // Measured from the clamped value, so what the clamp cut off is not passed on.
        const int error[3] = {value[0] - chosen.r, value[1] - chosen.g, value[2] - chosen.b};
        for (int c = 0; c < 3; ++c) {
            ahead[c] += error[c] * 7;
            // The weights 7, 3, 5 and 1 add up to 16: an error of 10 is stored as 70, 30, 50 and
            // 10, together 160 sixteenths. The signs follow `step`, so the pattern is mirrored on
            // odd rows.
            below[c - step * 3] += error[c] * 3;
            below[c] += error[c] * 5;
            below[c + step * 3] += error[c];
        }
    }
    // The sums gathered for the next row become current, and the used buffer is emptied to gather
    // for the row after. Error pushed into the margins is never read.
    std::swap(m_current, m_next);
    std::fill(m_next.begin(), m_next.end(), 0);
    ++m_row;
}

}  // namespace tessellor::codecs
