#pragma once

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <array>

namespace tessellor::codecs {

// Where the k-th coefficient in zigzag order, the order of coded blocks and of quantisation
// tables in a file, lies in a block stored row by row.
inline constexpr std::array<int, DCTSIZE2> kZigzagOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// How often each symbol of one Huffman table is coded.
using HuffmanCounts = std::array<long, 256>;

// Counts the symbols a sequential Huffman coder writes for one block of 8-bit data: the size of
// its DC coefficient's difference from `previousDc`, then its AC coefficients' run/size pairs,
// runs of sixteen zeros and the end of block. False when a coefficient is too large for 8-bit
// data, which no table can code; the counts are then of no use.
bool countBlockSymbols(const JBLOCK& block, int previousDc, HuffmanCounts& dc, HuffmanCounts& ac);

// Makes `table` the shortest code for `counts`: no code longer than 16 bits nor all ones. Built
// as libjpeg builds the tables it optimizes, ties broken alike, so that a file coded with it is
// the file libjpeg's own second pass would write.
void setOptimalHuffmanTable(const HuffmanCounts& counts, JHUFF_TBL& table);

}  // namespace tessellor::codecs
