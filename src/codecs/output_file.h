#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/byte_buffer.h"

namespace tessellor::codecs {

// A new file being written, buffered. The file is created exclusively, so an existing file is
// never replaced, and it is removed again unless commit() succeeds: a failed encoder or a full
// disk leaves nothing half-written behind. Errors are thrown as Error with the system's reason.
class OutputFile {
public:
    // Creates `path` (mode 0666 less the umask). Returns nullopt when a file of that name already
    // exists; throws "Cannot create file "<path>". <reason>" for every other failure, a folder
    // of that name included.
    static std::optional<OutputFile> createNew(const std::string& path);
    // A file that lives only in memory, so a tile can be encoded before its name is chosen.
    // `name` is what encoders see as path(); nothing touches the disk.
    static OutputFile inMemory(std::string name);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // closes, and removes the file unless committed

    const std::string& path() const { return m_path; }

    void write(const void* data, std::size_t size) {
        if (size <= kBufferSize - m_used) {
            if (size > 0) {  // data may be null then
                std::memcpy(m_buffer.get() + m_used, data, size);
            }
            m_used += size;
        } else {
            writeSlow(data, size);
        }
    }
    void put(std::uint8_t byte) {
        if (m_used == kBufferSize) {
            flush();
        }
        m_buffer[m_used++] = byte;
    }

    // The file offset at which the next byte goes.
    std::uint64_t position() const { return m_flushedEnd + m_used; }
    // Flushes, then moves the file offset like lseek; returns the new offset.
    std::uint64_t seek(std::int64_t offset, int whence);
    // Size of the file with the buffered bytes written out.
    std::uint64_t size();

    void flush();
    // Flushes and closes, reporting a failure of either. The file is still removed on
    // destruction unless commit() is called.
    void close();
    // Flushes, closes and keeps the file.
    void commit();

    // The bytes of an in-memory file, buffered ones included; the file is empty afterwards.
    ByteBuffer takeBytes();

private:
    static constexpr std::size_t kBufferSize = 256 * 1024;

    OutputFile(std::string path, int fd, dev_t device, ino_t inode);
    void writeSlow(const void* data, std::size_t size);
    void writeAll(const std::uint8_t* data, std::size_t size);
    [[noreturn]] void throwWriteError(int errorNumber) const;
    void discard() noexcept;

    std::string m_path;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_committed = false;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_used = 0;
    std::uint64_t m_flushedEnd = 0;  // file offset at which the buffer's first byte goes
    bool m_inMemory = false;
    ByteBuffer m_memory;
};

}  // namespace tessellor::codecs
