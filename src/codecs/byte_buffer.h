#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace tessellor::codecs {

// Bytes in one block that grows without clearing what it adds and, for large blocks, without
// copying what it holds: realloc hands those to the system, which moves pages instead of bytes.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(ByteBuffer&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)),
          m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)) {}
    ByteBuffer& operator=(ByteBuffer&& other) noexcept {
        if (this != &other) {
            std::free(m_data);
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
        }
        return *this;
    }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { std::free(m_data); }

    const std::uint8_t* data() const { return m_data; }
    std::uint8_t* data() { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // Makes the buffer `size` bytes long. Bytes added are not set; throws std::bad_alloc.
    void resizeUninitialized(std::size_t size) {
        if (size > m_capacity) {
            // Doubling keeps appends cheap; a jump past that takes just what it needs.
            std::size_t capacity = m_capacity > SIZE_MAX / 2 ? SIZE_MAX : m_capacity * 2;
            capacity = std::max({capacity, size, std::size_t{4096}});
            void* grown = std::realloc(m_data, capacity);
            if (grown == nullptr) {
                throw std::bad_alloc();
            }
            m_data = static_cast<std::uint8_t*>(grown);
            m_capacity = capacity;
        }
        m_size = size;
    }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace tessellor::codecs
