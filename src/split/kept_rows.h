#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "codecs/output_file.h"

namespace tessellor::split {

// Rows of a picture that the next row of tiles shares with the one being read (they overlap),
// kept because the decoder gives each row once. Up to a budget they stay in memory; past it they
// go to a file without a name in the output folder, so that a large overlap costs disk, not
// memory.
class KeptRows {
public:
    // The kept rows begin at row `top`; each is `stride` bytes.
    KeptRows(int top = std::numeric_limits<int>::max(), std::size_t stride = 0);

    int top() const { return m_top; }
    int end() const { return m_top + m_rows; }
    std::size_t memory() const { return m_memory.capacity(); }

    // Appends `count` rows that follow the ones kept; past the budget they go to a file in
    // `folder`, which messages call `path`.
    void append(const std::uint8_t* rows, int count, const std::string& folder,
                const std::string& path);
    // Copies `count` kept rows from row `first` into `into`, one after the other.
    void copy(int first, int count, std::uint8_t* into);

    // Rows kept in memory at most, in bytes; the rest go to the file.
    static constexpr std::size_t kMemoryBudget = 16 * 1024 * 1024;

private:
    int m_top;
    std::size_t m_stride;
    int m_rows = 0;
    std::vector<std::uint8_t> m_memory;          // the first rows
    int m_inMemory = 0;                          // how many
    std::unique_ptr<codecs::OutputFile> m_file;  // the rows after them
};

}  // namespace tessellor::split
