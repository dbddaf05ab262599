#include "split/kept_rows.h"

#include <algorithm>
#include <cstring>

namespace tessellor::split {

namespace {

constexpr std::size_t kFileBufferBytes = 256 * 1024;

}  // namespace

KeptRows::KeptRows(int top, std::size_t stride) : m_top(top), m_stride(stride) {}

void KeptRows::append(const std::uint8_t* rows, int count, const std::string& folder,
                      const std::string& path) {
    if (count <= 0)
        return;
    const std::size_t room = m_file ? 0 : (kMemoryBudget - m_memory.size()) / m_stride;
    const int toMemory = static_cast<int>(std::min<std::size_t>(room, count));
    const std::size_t needed = m_memory.size() + static_cast<std::size_t>(toMemory) * m_stride;
    if (needed > m_memory.capacity())  // never past the budget, as doubling would
        m_memory.reserve(std::min(kMemoryBudget, std::max(needed, 2 * m_memory.capacity())));
    m_memory.insert(m_memory.end(), rows, rows + static_cast<std::size_t>(toMemory) * m_stride);
    m_inMemory += toMemory;
    if (toMemory < count) {
        if (!m_file) {
            m_file = std::make_unique<codecs::OutputFile>(
                codecs::OutputFile::createUnnamed(folder, path, kFileBufferBytes));
        }
        m_file->write(rows + static_cast<std::size_t>(toMemory) * m_stride,
                      static_cast<std::size_t>(count - toMemory) * m_stride);
    }
    m_rows += count;
}

void KeptRows::copy(int first, int count, std::uint8_t* into) {
    int row = first - m_top;
    const int fromMemory = std::max(0, std::min(count, m_inMemory - row));
    if (fromMemory > 0) {
        std::memcpy(into, m_memory.data() + static_cast<std::size_t>(row) * m_stride,
                    static_cast<std::size_t>(fromMemory) * m_stride);
    }
    row += fromMemory;
    if (count > fromMemory) {
        m_file->readBack(static_cast<std::uint64_t>(row - m_inMemory) * m_stride,
                         into + static_cast<std::size_t>(fromMemory) * m_stride,
                         static_cast<std::size_t>(count - fromMemory) * m_stride);
    }
}

}  // namespace tessellor::split
