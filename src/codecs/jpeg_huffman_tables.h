#pragma once

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <array>

namespace tessellor::codecs {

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
