#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "error.h"

namespace tessellor::codecs {

namespace {

std::string systemReason(int errorNumber) {
    return std::strerror(errorNumber);
}

[[noreturn]] void throwCreateError(const std::string& path, int errorNumber) {
    throw Error("Cannot create file \"" + path + "\". " + systemReason(errorNumber));
}

}  // namespace

std::optional<OutputFile> OutputFile::createNew(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int openError = errno;
        if (openError == EEXIST) {
            // O_EXCL also refuses a folder; that is not a taken file name but a failure.
            struct stat st;
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                throwCreateError(path, EISDIR);
            }
            return std::nullopt;
        }
        throwCreateError(path, openError);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int statError = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throwCreateError(path, statError);
    }
    return OutputFile(path, fd, st.st_dev, st.st_ino);
}

OutputFile OutputFile::inMemory(std::string name) {
    OutputFile file(std::move(name), -1, 0, 0);
    file.m_inMemory = true;
    file.m_committed = true;  // nothing on disk to remove
    return file;
}

ByteBuffer OutputFile::takeBytes() {
    flush();
    m_flushedEnd = 0;
    return std::exchange(m_memory, {});
}

OutputFile::OutputFile(std::string path, int fd, dev_t device, ino_t inode)
    : m_path(std::move(path)),
      m_fd(fd),
      m_device(device),
      m_inode(inode),
      m_buffer(new std::uint8_t[kBufferSize]) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_device(other.m_device),
      m_inode(other.m_inode),
      m_committed(std::exchange(other.m_committed, true)),
      m_buffer(std::move(other.m_buffer)),
      m_used(std::exchange(other.m_used, 0)),
      m_flushedEnd(std::exchange(other.m_flushedEnd, 0)),
      m_inMemory(other.m_inMemory),
      m_memory(std::move(other.m_memory)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_committed = std::exchange(other.m_committed, true);
        m_buffer = std::move(other.m_buffer);
        m_used = std::exchange(other.m_used, 0);
        m_flushedEnd = std::exchange(other.m_flushedEnd, 0);
        m_inMemory = other.m_inMemory;
        m_memory = std::move(other.m_memory);
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() noexcept {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_committed) {
        m_committed = true;
        // Remove only the file we created, not one that replaced it under the same name.
        struct stat st;
        if (::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode) {
            ::unlink(m_path.c_str());
        }
    }
}

void OutputFile::throwWriteError(int errorNumber) const {
    throw Error("Cannot write file \"" + m_path + "\". " + systemReason(errorNumber));
}

void OutputFile::writeAll(const std::uint8_t* data, std::size_t size) {
    if (m_inMemory) {
        const std::uint64_t end = m_flushedEnd + size;
        const std::size_t oldSize = m_memory.size();
        if (end > oldSize) {
            m_memory.resizeUninitialized(end);
            // A gap left by seeking past the end reads as zeros, as in a file.
            if (m_flushedEnd > oldSize) {
                std::memset(m_memory.data() + oldSize, 0, m_flushedEnd - oldSize);
            }
        }
        if (size > 0) {
            std::memcpy(m_memory.data() + m_flushedEnd, data, size);
        }
        m_flushedEnd = end;
        return;
    }
    if (m_fd < 0) {
        throwWriteError(EBADF);
    }
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwWriteError(errno);
        }
        if (written == 0) {
            throwWriteError(ENOSPC);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        m_flushedEnd += static_cast<std::uint64_t>(written);
    }
}

void OutputFile::writeSlow(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::size_t room = kBufferSize - m_used;
    std::memcpy(m_buffer.get() + m_used, bytes, room);
    m_used = kBufferSize;
    bytes += room;
    size -= room;
    flush();
    if (size >= kBufferSize) {
        writeAll(bytes, size);
    } else {
        std::memcpy(m_buffer.get(), bytes, size);
        m_used = size;
    }
}

void OutputFile::flush() {
    if (m_used > 0) {
        const std::size_t used = std::exchange(m_used, 0);
        writeAll(m_buffer.get(), used);
    }
}

std::uint64_t OutputFile::seek(std::int64_t offset, int whence) {
    flush();
    if (m_inMemory) {
        const std::int64_t base = whence == SEEK_SET   ? 0
                                  : whence == SEEK_CUR ? static_cast<std::int64_t>(m_flushedEnd)
                                                       : static_cast<std::int64_t>(m_memory.size());
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
            throwWriteError(EINVAL);
        }
        if (offset < -base) {
            throwWriteError(EINVAL);
        }
        m_flushedEnd = static_cast<std::uint64_t>(base + offset);
        return m_flushedEnd;
    }
    const off_t result = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (result < 0) {
        throwWriteError(errno);
    }
    m_flushedEnd = static_cast<std::uint64_t>(result);
    return m_flushedEnd;
}

std::uint64_t OutputFile::size() {
    flush();
    if (m_inMemory) {
        return m_memory.size();
    }
    struct stat st;
    if (::fstat(m_fd, &st) != 0) {
        throwWriteError(errno);
    }
    return static_cast<std::uint64_t>(st.st_size);
}

void OutputFile::close() {
    if (m_inMemory) {
        flush();
        return;
    }
    if (m_fd < 0) {
        return;
    }
    flush();
    const int fd = std::exchange(m_fd, -1);
    // A failed close may report a delayed write error (NFS, quota); the descriptor is gone
    // either way, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) {
        throwWriteError(errno);
    }
}

void OutputFile::commit() {
    close();
    m_committed = true;
}

}  // namespace tessellor::codecs
