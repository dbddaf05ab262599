#include "codecs/jpeg_huffman_tables.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>

namespace tessellor::codecs {

namespace {

// Where the k-th coefficient in zigzag order lies in a block stored row by row.
constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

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
    std::uint64_t nonzero = 0;  // bit k: the k-th coefficient in zigzag order
    for (int k = 1; k < DCTSIZE2; ++k) {
        nonzero |= std::uint64_t{block[kZigzag[k]] != 0} << k;
    }
    std::array<int, DCTSIZE2> symbols;
    int count = 0;
    int last = 0;
    for (std::uint64_t rest = nonzero; rest != 0; rest &= rest - 1) {
        const int k = std::countr_zero(rest);
        const int size = sizeOf(block[kZigzag[k]]);
        if (size > kMaxAcSize) {
            return false;
        }
        int run = k - last - 1;
        for (; run > 15; run -= 16) {
            symbols[count++] = kZeroRun;
        }
        symbols[count++] = run << 4 | size;
        last = k;
    }
    ++dc[dcSize];
    for (int i = 0; i < count; ++i) {
        ++ac[symbols[i]];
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
    for (;;) {
        // The two lightest subtrees, each the highest symbol among equal weights.
        int first = -1;
        for (int s = 0; s < kSymbols; ++s) {
            if (weight[s] > 0 && (first < 0 || weight[s] <= weight[first])) {
                first = s;
            }
        }
        int second = -1;
        for (int s = 0; s < kSymbols; ++s) {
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
    int p = 0;
    for (int l = 1; l <= kMaxLength; ++l) {
        for (int s = 0; s < 256; ++s) {
            if (length[s] == l) {
                table.huffval[p++] = static_cast<UINT8>(s);
            }
        }
    }
    table.sent_table = FALSE;
}

}  // namespace tessellor::codecs
