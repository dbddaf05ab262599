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

// Removes from `folder` the hidden files that writers of this machine left when they were
// killed (where the filesystem lacks O_TMPFILE): only files with exactly the hidden names
// OutputFile gives, and only of processes no longer alive. Returns how many it removed; a
// folder it cannot read is passed over, as writing there will say why.
std::size_t removeAbandonedHiddenFiles(const std::string& folder);

// A new file being written, buffered. The file is created exclusively, so an existing file is
// never replaced, and it is removed again unless commit() succeeds: a failed encoder or a full
// disk leaves nothing half-written behind. Errors are thrown as base::Error with the system's
// reason.
//
// An unnamed file is written where nobody can see it and appears only whole, under a name that
// nothing else holds, when linkAs() succeeds; a process killed before that leaves nothing.
// The folder part of `path` ("out/" of "out/x.png"), "." when it has none: where an unnamed file
// that is to be named `path` is made.
std::string folderOf(const std::string& path);

// Which file a name held: it may name another since.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Removes the name `path` if it still names the file `identity`; false when it names another
// file or none.
bool unlinkIfSame(const std::string& path, FileIdentity identity);

class OutputFile {
public:
    static constexpr std::size_t kDefaultBufferBytes = 256 * 1024;

    // Creates `path` (mode 0666 less the umask). Returns nullopt when a file of that name already
    // exists; throws "Cannot create file "<path>". <reason>" for every other failure, a folder
    // of that name included.
    static std::optional<OutputFile> createNew(const std::string& path);
    // A file without a name in `folder`, open for reading too (O_TMPFILE; where the filesystem
    // lacks it, a hidden name that is removed on every path but a kill). `path` is what messages
    // and encoders see until the file is named. Throws "Cannot create file "<path>". <reason>".
    static OutputFile createUnnamed(const std::string& folder, std::string path,
                                    std::size_t bufferBytes = kDefaultBufferBytes);
    // A file that lives only in memory. `name` is what encoders see as path(); nothing touches
    // the disk.
    static OutputFile inMemory(std::string name);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // closes, and removes the file unless committed

    const std::string& path() const { return m_path; }
    int descriptor() const { return m_fd; }
    FileIdentity identity() const { return {m_device, m_inode}; }
    bool isInMemory() const { return m_inMemory; }

    void write(const void* data, std::size_t size) {
        if (size <= m_capacity - m_used) {
            if (size > 0) {  // data may be null then
                std::memcpy(m_buffer.get() + m_used, data, size);
            }
            m_used += size;
        } else {
            writeSlow(data, size);
        }
    }
    void put(std::uint8_t byte) {
        if (m_used == m_capacity) {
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
    // Gives an unnamed file the name `path` and keeps it, as commit() does. Returns false, the
    // file still unnamed, when a file of that name exists; a folder of that name or any other
    // failure throws "Cannot create file "<path>". <reason>".
    bool linkAs(const std::string& path);

    // Appends `length` bytes of the file `source` from `offset` (the kernel copies them).
    void appendFrom(int source, std::uint64_t offset, std::uint64_t length);
    // Copies every byte written so far into the file `target` at `offset`.
    void copyInto(int target, std::uint64_t offset);

    // Reads `size` bytes from `offset` of what was written, buffered bytes flushed first.
    // Throws "Cannot read back "<path>". <reason>".
    void readBack(std::uint64_t offset, void* into, std::size_t size);

    // The bytes of an in-memory file, buffered ones included; the file is empty afterwards.
    ByteBuffer takeBytes();

private:
    OutputFile(std::string path, int fd, dev_t device, ino_t inode,
               std::size_t bufferBytes = kDefaultBufferBytes);
    void writeSlow(const void* data, std::size_t size);
    void writeAll(const std::uint8_t* data, std::size_t size);
    [[noreturn]] void throwWriteError(int errorNumber) const;
    void discard() noexcept;

    std::string m_path;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_committed = false;
    bool m_unnamed = false;    // O_TMPFILE: nothing to remove, linkAs() names it
    std::string m_hiddenPath;  // the stand-in name where O_TMPFILE is missing
    std::size_t m_capacity = 0;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_used = 0;
    std::uint64_t m_flushedEnd = 0;  // file offset at which the buffer's first byte goes
    bool m_inMemory = false;
    ByteBuffer m_memory;
};

}  // namespace tessellor::codecs
