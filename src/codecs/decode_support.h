#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

// Helpers shared by the picture decoders.
namespace tessellor::codecs {

// The error for a picture that cannot be read: the message names the file.
base::Error pictureError(const std::filesystem::path& file, const std::string& reason);

// A picture that could not be read for want of memory, not for anything in its file: a split
// tells it as such.
class OutOfMemory : public base::Error {
public:
    explicit OutOfMemory(const std::filesystem::path& file)
        : base::Error(pictureError(file, "not enough memory to load it").what()) {}
};

// Bytes a decoded picture may take: half of the machine's physical memory, unless a test
// has set another figure.
std::uint64_t pictureMemoryLimit();
// Sets the limit for tests; 0 returns to half of the physical memory.
void setPictureMemoryLimitForTesting(std::uint64_t bytes);

// Checks the size that a header declares before anything is allocated: throws when either side
// is zero or negative, or when a raster of that size (plus extraBytes of working memory) would
// not fit under pictureMemoryLimit(). Arithmetic cannot overflow.
void checkPictureSize(const std::filesystem::path& file, std::int64_t width, std::int64_t height,
                      std::uint64_t extraBytes = 0);

struct FileCloser {
    void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a picture for binary reading; throws naming the file when it cannot.
FilePtr openPictureFile(const std::filesystem::path& file);

// The bytes of a picture, from a file or from memory, read in order or from an offset. The
// decoders read both alike, so that a picture in memory gives the rows and errors of its file.
class PictureInput {
public:
    // Throws as openPictureFile.
    static PictureInput fromFile(const std::filesystem::path& file);
    // The bytes must outlive the input; `name` stands for the file in errors.
    static PictureInput fromMemory(std::span<const std::uint8_t> bytes,
                                   const std::filesystem::path& name);

    const std::filesystem::path& name() const { return m_name; }
    // All the bytes there are; kUnknownSize for a file that cannot tell (a pipe).
    std::uint64_t size() const { return m_size; }
    std::uint64_t position() const { return m_position; }
    // Bytes from the position to the end; kUnknownSize when the size is unknown.
    std::uint64_t remaining() const {
        return m_size == kUnknownSize || m_position > m_size ? kUnknownSize : m_size - m_position;
    }

    // Reads up to `count` bytes; fewer only at the end of the data.
    std::size_t read(void* out, std::size_t count);
    // Moves to `offset`; false when that lies past the end.
    bool seek(std::uint64_t offset);

    // The open file, or null for bytes in memory.
    std::FILE* file() const { return m_file.get(); }
    // The bytes in memory; empty for a file.
    std::span<const std::uint8_t> memory() const { return m_memory; }

    static constexpr std::uint64_t kUnknownSize = UINT64_MAX;

private:
    PictureInput() = default;

    std::filesystem::path m_name;
    FilePtr m_file;
    std::span<const std::uint8_t> m_memory;
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0;
};

// Reads an input forwards from an offset, a buffer at a time: the checks that walk a file whole
// see each byte once without a call per byte.
class ForwardReader {
public:
    ForwardReader(PictureInput& input, std::uint64_t offset);

    // The bytes read ahead and not yet taken, refilled when none are left; empty at the end.
    std::span<const std::uint8_t> available();
    void take(std::size_t count) { m_begin += count; }

    // False when the data ends first.
    bool read(void* out, std::size_t count);
    bool byte(std::uint8_t& out);
    bool skip(std::uint64_t count);

private:
    PictureInput& m_input;
    bool m_atEnd = false;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

// A buffer as large as a picture that a library decodes into from the top down, of which only
// the rows decoded and not yet handed on take memory: its pages are reserved, not committed,
// and rows are given back once read. Reserving costs no memory, but the size must still have
// passed checkPictureSize.
class RowWindow {
public:
    // Throws std::bad_alloc when the address space is short.
    RowWindow(int width, int height, std::size_t bytesPerPixel);
    ~RowWindow();
    RowWindow(const RowWindow&) = delete;
    RowWindow& operator=(const RowWindow&) = delete;

    std::uint8_t* row(int y) const { return m_pixels + m_stride * static_cast<std::size_t>(y); }
    std::size_t stride() const { return m_stride; }
    std::size_t bytes() const { return m_bytes; }
    // Rows above `y` are not needed any more: the whole pages they fill go back.
    void releaseAbove(int y);

private:
    std::uint8_t* m_pixels = nullptr;
    std::size_t m_stride = 0;
    std::size_t m_bytes = 0;
    std::size_t m_released = 0;  // bytes from the start already given back
};

// Makes the C library give buffers of a megabyte and more straight back to the system when
// they are freed. Tiles, bands and the libraries' pictures come and go in every thread; left to
// itself, glibc raises its threshold for doing so to the largest buffer freed so far and then
// keeps such buffers in per-thread heaps, where they add up to far more than is ever in use
// (a 24 MP HEIC cut 3x4: 326 MiB resident for 205 MiB in use; 202 MiB with this). Called once at
// start. Under a memory limit (`ulimit -v`, `ulimit -d`) every thread shares one heap.
void keepLargeBuffersOutOfTheHeap();

// The reason given when a check of the whole file finds it ends too soon.
inline constexpr const char* kCutShort = "the file is cut short";

// Straight alpha over white, rounded.
inline std::uint8_t blendOverWhite(std::uint8_t color, std::uint8_t alpha) {
    const unsigned value = color * alpha + 255u * (255u - alpha);
    return static_cast<std::uint8_t>((value + 127u) / 255u);
}

// Premultiplied (associated) alpha over white; a colour above its alpha is damaged data and is
// held at white rather than wrapping.
inline std::uint8_t premultipliedOverWhite(std::uint8_t color, std::uint8_t alpha) {
    const unsigned value = color + (255u - alpha);
    return static_cast<std::uint8_t>(value > 255u ? 255u : value);
}

}  // namespace tessellor::codecs
