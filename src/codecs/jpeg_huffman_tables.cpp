#include "codecs/jpeg_huffman_tables.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessellor::codecs {

namespace {

// For each byte of a block's mask of nonzero coefficients taken row by row, the same bits at
// their places in zigzag order: a mask in zigzag order is eight lookups away.
constexpr std::array<std::array<std::uint64_t, 256>, 8> kZigzagBits = [] {
    std::array<int, DCTSIZE2> place{};  // each coefficient's place in zigzag order
    for (int k = 0; k < DCTSIZE2; ++k) {
        place[static_cast<std::size_t>(kZigzagOrder[static_cast<std::size_t>(k)])] = k;
    }
    std::array<std::array<std::uint64_t, 256>, 8> bits{};
    for (int byte = 0; byte < 8; ++byte) {
        for (int value = 0; value < 256; ++value) {
            for (int bit = 0; bit < 8; ++bit) {
                if ((value >> bit & 1) != 0) {
                    bits[static_cast<std::size_t>(byte)][static_cast<std::size_t>(value)] |=
                        std::uint64_t{1} << place[static_cast<std::size_t>(byte * 8 + bit)];
                }
            }
        }
    }
    return bits;
}();

// Bit i set when coefficient i, row by row, is not zero.
std::uint64_t nonzeroCoefficients(const JBLOCK& block) {
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int row = 0; row < DCTSIZE; row += 2) {
        const auto* at = reinterpret_cast<const __m128i*>(block + row * DCTSIZE);
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_loadu_si128(at), zero),
                                              _mm_cmpeq_epi16(_mm_loadu_si128(at + 1), zero));
        mask |= std::uint64_t{static_cast<std::uint16_t>(~_mm_movemask_epi8(zeros))}
                << (row * DCTSIZE);
    }
#else
    for (int i = 0; i < DCTSIZE2; ++i) {
        mask |= std::uint64_t{block[i] != 0} << i;
    }
#endif
    return mask;
}

// The bits a value's magnitude takes: its size category.
int sizeOf(int value) {
    return std::bit_width(static_cast<unsigned>(std::abs(value)));
}

constexpr int kMaxAcSize = 10;  // for 8-bit samples; a DC difference may take one bit more
constexpr int kZeroRun = 0xF0;  // sixteen zeros
constexpr int kEndOfBlock = 0x00;

}  // namespace

bool countBlockSymbols(const JBLOCK& block, int previousDc, HuffmanCounts& dc, HuffmanCounts& ac) {
    const int dcSize = sizeOf(block[0] - previousDc);
    if (dcSize > kMaxAcSize + 1) {
        return false;
    }
    ++dc[static_cast<std::size_t>(dcSize)];
    const std::uint64_t natural = nonzeroCoefficients(block);
    std::uint64_t zigzag = 0;  // bit k: the k-th coefficient in zigzag order, the DC left out
    for (std::size_t byte = 0; byte < 8; ++byte) {
        zigzag |= kZigzagBits[byte][natural >> (byte * 8) & 0xFF];
    }
    zigzag &= ~std::uint64_t{1};
    int last = 0;
    for (; zigzag != 0; zigzag &= zigzag - 1) {
        const int k = std::countr_zero(zigzag);
        const int size = sizeOf(block[kZigzagOrder[static_cast<std::size_t>(k)]]);
        if (size > kMaxAcSize) {
            return false;
        }
        int run = k - last - 1;
        for (; run > 15; run -= 16) {
            ++ac[kZeroRun];
        }
        ++ac[static_cast<std::size_t>(run << 4 | size)];
        last = k;
    }
    if (last != DCTSIZE2 - 1) {
        ++ac[kEndOfBlock];
    }
    return true;
}

void setOptimalHuffmanTable(const HuffmanCounts& counts, JHUFF_TBL& table) {
    // Symbol 256 stands in for the all-ones code: it always gets a longest code, which is then
    // dropped.
    constexpr int kSymbols = 257;
    constexpr int kMaxLength = 64;  // more than 257 symbols can need before lengths are limited
    std::array<long, kSymbols> weight{};
    std::copy(counts.begin(), counts.end(), weight.begin());
    weight[256] = 1;
    std::array<int, kSymbols> length{};
    std::array<int, kSymbols> next;  // the symbols of a subtree, chained from its first
    next.fill(-1);
    // The symbols that occur, in order, which the search below walks rather than all 257.
    std::array<int, kSymbols> present{};
    int count = 0;
    for (int s = 0; s < kSymbols; ++s) {
        if (weight[s] > 0) {
            present[static_cast<std::size_t>(count++)] = s;
        }
    }
    for (;;) {
        // The two lightest subtrees, each the highest symbol among equal weights.
        int first = -1;
        for (int i = 0; i < count; ++i) {
            const int s = present[static_cast<std::size_t>(i)];
            if (weight[s] > 0 && (first < 0 || weight[s] <= weight[first])) {
                first = s;
            }
        }
        int second = -1;
        for (int i = 0; i < count; ++i) {
            const int s = present[static_cast<std::size_t>(i)];
            if (s != first && weight[s] > 0 && (second < 0 || weight[s] <= weight[second])) {
                second = s;
            }
        }
        if (second < 0) {
            break;
        }
        weight[first] += weight[second];
        weight[second] = 0;
        // Both subtrees go one level down, the second's chain hung after the first's.
        int s = first;
        ++length[s];
        while (next[s] >= 0) {
            s = next[s];
            ++length[s];
        }
        next[s] = second;
        for (s = second; s >= 0; s = next[s]) {
            ++length[s];
        }
    }
    std::array<int, kMaxLength + 1> bits{};
    for (int s = 0; s < kSymbols; ++s) {
        if (length[s] > 0) {
            ++bits[length[s]];
        }
    }
    // Codes longer than 16 bits come in pairs: one of a pair takes their prefix, and a shorter
    // code becomes the prefix of the other and of the code it was.
    int longest = kMaxLength;
    for (; longest > 16; --longest) {
        while (bits[longest] > 0) {
            int shorter = longest - 2;
            while (bits[shorter] == 0) {
                --shorter;
            }
            bits[longest] -= 2;
            ++bits[longest - 1];
            bits[shorter + 1] += 2;
            --bits[shorter];
        }
    }
    while (longest > 0 && bits[longest] == 0) {
        --longest;
    }
    if (longest > 0) {
        --bits[longest];  // symbol 256's code
    }
    std::fill(std::begin(table.bits), std::end(table.bits), UINT8{0});
    for (int i = 1; i <= 16; ++i) {
        table.bits[i] = static_cast<UINT8>(bits[i]);
    }
    // Symbols by the lengths first found, then by value; the limiting above keeps that order.
    const int deepest = *std::max_element(length.begin(), length.end());
    int p = 0;
    for (int l = 1; l <= deepest; ++l) {
        for (int i = 0; i < count; ++i) {
            const int s = present[static_cast<std::size_t>(i)];
            if (s < 256 && length[s] == l) {
                table.huffval[p++] = static_cast<UINT8>(s);
            }
        }
    }
    table.sent_table = FALSE;
}

}  // namespace tessellor::codecs
