/*
 * Writes a file through a buffer and takes it away again unless it is committed. Bytes pass from
 * the buffer through flush() to writeAll(), which sends them to a descriptor or appends them to
 * memory; operations that depend on the position or the stored bytes flush first, so that
 * m_flushedEnd is the true write position. A file either gets its name at once, stays unnamed or
 * hidden until linkAs() names it, or lives in memory only. Until commit() has closed it without
 * error, discard(), which the destructor runs, removes what was made on disk.
 */
#include "output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <random>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tessellor::codecs {

namespace {

std::string systemReason(int errorNumber) {
    return std::strerror(errorNumber);
}

[[noreturn]] void throwCreateError(const std::string& path, int errorNumber) {
    throw base::Error("Cannot create file \"" + path + "\". " + systemReason(errorNumber));
}

// An open interrupted by a signal is tried again; any other failure comes back as a negative
// descriptor with errno left for the caller.
int openRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// stat() follows symbolic links, so a link to a folder counts as one. A path that cannot be
// examined does not.
bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// hiddenName() spells out the same prefix and suffix in its format string; the two places must
// change together, or abandoned files are no longer recognised.
constexpr std::string_view kHiddenPrefix = ".tessellor-";
constexpr std::string_view kHiddenSuffix = ".part";

// This machine, as a tag in hidden names: on a folder that several machines share, a process
// can only tell whether a writer of its own machine is still alive.
std::uint32_t hostTag() {
    static const std::uint32_t tag = [] {
        // The last byte is kept out of gethostname()'s reach, so even a name cut short ends in a
        // zero.
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        std::uint32_t hash = 2166136261u;  // FNV-1a
        for (const char* c = name; *c != '\0'; ++c) {
            hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
        }
        return hash;
    }();
    return tag;
}

// A name in `folder` that no file is likely to hold, hidden from file managers. It names its
// writer (machine and process id), so that a later run can remove what a killed one left.
std::string hiddenName(const std::string& folder) {
    // One generator for each thread, so names can be made in parallel without a lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // The longest text, with a 20-character process id, takes 63 characters and fits.
    char text[80];
    std::snprintf(text, sizeof text, "/.tessellor-%08x-%ld-%016llx.part", hostTag(),
                  static_cast<long>(::getpid()), static_cast<unsigned long long>(random()));
    return folder + text;
}

// Lower case only, as the %x formats of hiddenName() write it.
bool isHex(std::string_view text, std::size_t digits) {
    return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The writer's process id when `name` is exactly a hidden name that a process of this machine
// gave; nothing for any other name.
std::optional<pid_t> hiddenNameWriter(std::string_view name) {
    // The length test comes first: it keeps prefix and suffix from overlapping and leaves at least
    // one character between them.
    if (name.size() <= kHiddenPrefix.size() + kHiddenSuffix.size() ||
        name.substr(0, kHiddenPrefix.size()) != kHiddenPrefix ||
        name.substr(name.size() - kHiddenSuffix.size()) != kHiddenSuffix) {
        return std::nullopt;
    }
    name = name.substr(kHiddenPrefix.size(),
                       name.size() - kHiddenPrefix.size() - kHiddenSuffix.size());
    // host-pid-random
    const std::size_t first = name.find('-');
    const std::size_t last = name.rfind('-');
    // With no dash, or a single one, there is no middle part to read as a process id.
    if (first == std::string_view::npos || first == last) {
        return std::nullopt;
    }
    const std::string_view host = name.substr(0, first);
    const std::string_view pid = name.substr(first + 1, last - first - 1);
    const std::string_view random = name.substr(last + 1);
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", hostTag());
    // Ten digits at most cannot overflow the sum below. Refusing a leading 0 also refuses process
    // id 0, which kill() would take as the caller's own process group.
    if (!isHex(host, 8) || host != tag || !isHex(random, 16) || pid.empty() || pid.size() > 10 ||
        pid.front() == '0' ||
        !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    long long value = 0;
    for (const char c : pid) {
        value = value * 10 + (c - '0');
    }
    // Ten digits can still exceed pid_t, and the cast would then name some other process or a
    // negative id.
    if (value > std::numeric_limits<pid_t>::max()) {
        return std::nullopt;
    }
    return static_cast<pid_t>(value);
}

// Copies `length` bytes between two files at the given offsets, in the kernel where it can.
// Returns 0 or the errno of the failure.
int copyRange(int source, std::uint64_t sourceOffset, int target, std::uint64_t targetOffset,
              std::uint64_t length) {
    auto in = static_cast<loff_t>(sourceOffset);
    auto out = static_cast<loff_t>(targetOffset);
    bool kernelCopy = true;
    std::unique_ptr<std::uint8_t[]> buffer;
    constexpr std::size_t kChunk = 1 << 20;
    while (length > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk));
        ssize_t done = -1;
        if (kernelCopy) {
            done = ::copy_file_range(source, &in, target, &out, step, 0);
            // `length` is still unchanged here, so the same stretch is tried again through the
            // buffer, and so is the rest of the copy.
            if (done < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                kernelCopy = false;  // across filesystems, or an old kernel
                continue;
            }
        } else {
            // Allocated on first need, so a copy done by the kernel takes no buffer.
            if (!buffer) {
                buffer.reset(new std::uint8_t[kChunk]);
            }
            done = ::pread(source, buffer.get(), step, in);
            if (done > 0) {
                const ssize_t read = done;
                // pwrite() may take fewer bytes than offered. The offsets move on only when the
                // whole block is written, hence the `put` added to `out`.
                for (ssize_t put = 0; put < read;) {
                    const ssize_t n = ::pwrite(target, buffer.get() + put,
                                               static_cast<std::size_t>(read - put), out + put);
                    if (n < 0 && errno == EINTR) {
                        continue;
                    }
                    if (n <= 0) {
                        // A write of nothing sets no errno, so it is reported as a full disk.
                        return n == 0 ? ENOSPC : errno;
                    }
                    put += n;
                }
                in += read;
                // copy_file_range() moves both offsets itself; on this path it is done by hand.
                out += read;
            }
        }
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (done == 0) {
            return EIO;  // the source is shorter than it was said to be
        }
        // Either way may have copied less than `step`; the next turn takes up the rest.
        length -= static_cast<std::uint64_t>(done);
    }
    return 0;
}

}  // namespace

// Tidying is no reason to fail: a folder that cannot be opened gives 0, and a file that cannot be
// removed is merely not counted.
std::size_t removeAbandonedHiddenFiles(const std::string& folder) {
    const int fd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    DIR* dir = ::fdopendir(fd);
    // fdopendir() takes over the descriptor only when it succeeds, so here it still has to be
    // closed.
    if (dir == nullptr) {
        ::close(fd);
        return 0;
    }
    // closedir() also closes `fd`, which must therefore not be closed separately. It stays usable
    // for the calls in the loop.
    const std::unique_ptr<DIR, int (*)(DIR*)> owner(dir, ::closedir);
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::optional<pid_t> writer = hiddenNameWriter(entry->d_name);
        // Only a writer that is gone: kill() finds every live process, another user's too
        // (EPERM). A process id taken again since keeps the file until that process ends too.
        if (!writer || ::kill(*writer, 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat st;
        // Looks at the entry itself rather than a link's target and removes regular files only.
        // Both calls go through `fd`, so they stay in the folder being read even if it is renamed
        // meanwhile.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            ::unlinkat(fd, entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

// The slash is kept so that the root survives: "/a" gives "/", "tiles/a" gives "tiles/", and a
// bare "a" gives ".".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Makes a file that does not show under `path` yet; until linkAs() the path serves for messages.
// An unnamed file is tried first, since the system drops it even if the process is killed; a
// hidden name is the fallback. Both are opened for reading too, which copyInto() and readBack()
// need.
OutputFile OutputFile::createUnnamed(const std::string& folder, std::string path,
                                     std::size_t bufferBytes) {
    const int fd = openRetrying(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        // Device and inode stay 0 for now; linkAs() fills them in once there is a name to guard.
        OutputFile file(std::move(path), fd, 0, 0, bufferBytes);
        file.m_unnamed = true;
        return file;
    }
    const int tmpfileError = errno;
    // Filesystems without O_TMPFILE answer one of these; every other error is the folder's.
    if (tmpfileError != EOPNOTSUPP && tmpfileError != EISDIR && tmpfileError != EINVAL) {
        throwCreateError(path, tmpfileError);
    }
    for (;;) {
        const std::string hidden = hiddenName(folder);
        const int hiddenFd =
            openRetrying(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // The name is taken after all, so another random one is drawn.
        if (hiddenFd < 0 && errno == EEXIST) {
            continue;
        }
        if (hiddenFd < 0) {
            throwCreateError(path, errno);
        }
        struct stat st;
        if (::fstat(hiddenFd, &st) != 0) {
            // Kept aside because close() and unlink() may overwrite errno.
            const int statError = errno;
            ::close(hiddenFd);
            ::unlink(hidden.c_str());
            throwCreateError(path, statError);
        }
        OutputFile file(std::move(path), hiddenFd, st.st_dev, st.st_ino, bufferBytes);
        file.m_hiddenPath = hidden;
        return file;
    }
}

// False when the path is gone, now names another file, or cannot be removed. lstat() compares a
// symbolic link itself, not the file it points to.
bool unlinkIfSame(const std::string& path, FileIdentity identity) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_dev != identity.device ||
        st.st_ino != identity.inode) {
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

// Gives the file its final name without ever replacing another. False means the name is taken, and
// the file remains as it was, so another name can be tried; other failures throw. On success the
// file is closed and committed.
bool OutputFile::linkAs(const std::string& path) {
    // The buffered bytes must be in the file before others can see it under its name.
    flush();
    int result;
    if (m_unnamed) {
        // Naming a descriptor through /proc needs no privilege; AT_EMPTY_PATH does.
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        // The /proc entry is a symbolic link; without AT_SYMLINK_FOLLOW the call would be about
        // that link and not the open file.
        result = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
        if (result != 0 && errno == ENOENT) {  // no /proc, or the folder is gone
            result = ::linkat(m_fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
        }
    } else {
        result =
            ::renameat2(AT_FDCWD, m_hiddenPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (result != 0 && errno == EINVAL) {
            // No RENAME_NOREPLACE on this filesystem: a hard link refuses a taken name too.
            result = ::link(m_hiddenPath.c_str(), path.c_str());
            // After link() the file has both names, so the hidden one has to go.
            if (result == 0) {
                ::unlink(m_hiddenPath.c_str());
            }
        }
    }
    if (result != 0) {
        const int linkError = errno;
        if (linkError == EEXIST) {
            if (isFolder(path)) {
                throwCreateError(path, EISDIR);
            }
            return false;
        }
        throwCreateError(path, linkError);
    }
    // From here on the file counts as a named one. This has to be settled before commit(): if
    // closing fails, discard() finds the new name by path, device and inode.
    m_path = path;
    m_hiddenPath.clear();
    m_unnamed = false;
    struct stat st;
    if (::fstat(m_fd, &st) == 0) {
        m_device = st.st_dev;
        m_inode = st.st_ino;
    }
    commit();  // a delayed write error removes the name again
    return true;
}

// Adds a stretch of another file at the current write position, after whatever the buffer held.
void OutputFile::appendFrom(int source, std::uint64_t offset, std::uint64_t length) {
    flush();
    const int error = copyRange(source, offset, m_fd, m_flushedEnd, length);
    if (error != 0) {
        throwWriteError(error);
    }
    m_flushedEnd += length;
    // copyRange() did not move the descriptor's own position, and the next write() would otherwise
    // land on top of the copied bytes.
    if (::lseek(m_fd, static_cast<off_t>(m_flushedEnd), SEEK_SET) < 0) {
        throwWriteError(errno);
    }
}

// Copies the whole file, wherever the write position stands; size() has flushed the buffer by
// then.
void OutputFile::copyInto(int target, std::uint64_t offset) {
    const std::uint64_t length = size();
    const int error = copyRange(m_fd, 0, target, offset, length);
    if (error != 0) {
        throwWriteError(error);
    }
}

// Reads at an offset of its own, so the write position stays put. Needs a descriptor open for
// reading. Asking for bytes past the end is an error, not a short read.
void OutputFile::readBack(std::uint64_t offset, void* into, std::size_t size) {
    flush();
    auto* bytes = static_cast<std::uint8_t*>(into);
    while (size > 0) {
        const ssize_t n = ::pread(m_fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw base::Error("Cannot read back \"" + m_path + "\". " +
                              std::strerror(n == 0 ? EIO : errno));
        }
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
}

// Nothing when a file of that name exists; other failures throw. O_EXCL makes the test and the
// creation one step, so two writers cannot both get the name.
std::optional<OutputFile> OutputFile::createNew(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved before stat() below can change errno.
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
    // Device and inode identify the file later, when discard() has to tell it from another under
    // the same name.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int statError = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throwCreateError(path, statError);
    }
    return OutputFile(path, fd, st.st_dev, st.st_ino);
}

// The descriptor is -1, so writeAll(), seek(), size() and close() ask for m_inMemory before they
// use it.
OutputFile OutputFile::inMemory(std::string name) {
    OutputFile file(std::move(name), -1, 0, 0);
    file.m_inMemory = true;
    file.m_committed = true;  // nothing on disk to remove
    return file;
}

// Hands over the bytes and goes back to position 0 with empty memory, ready to be written afresh.
ByteBuffer OutputFile::takeBytes() {
    flush();
    m_flushedEnd = 0;
    return std::exchange(m_memory, {});
}

// Takes over the descriptor. The buffer is left uninitialised, since flush() reads only the m_used
// bytes put there.
OutputFile::OutputFile(std::string path, int fd, dev_t device, ino_t inode, std::size_t bufferBytes)
    : m_path(std::move(path)),
      m_fd(fd),
      m_device(device),
      m_inode(inode),
      m_capacity(bufferBytes),
      m_buffer(new std::uint8_t[bufferBytes]) {}

// The source is left with descriptor -1 and marked committed, so its destructor neither closes the
// descriptor nor removes the file at the path that moved here.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_device(other.m_device),
      m_inode(other.m_inode),
      m_committed(std::exchange(other.m_committed, true)),
      m_unnamed(std::exchange(other.m_unnamed, false)),
      m_hiddenPath(std::move(other.m_hiddenPath)),
      m_capacity(other.m_capacity),
      m_buffer(std::move(other.m_buffer)),
      m_used(std::exchange(other.m_used, 0)),
      m_flushedEnd(std::exchange(other.m_flushedEnd, 0)),
      m_inMemory(other.m_inMemory),
      m_memory(std::move(other.m_memory)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    // Without this test, assigning a file to itself would discard it. Otherwise the file held so
    // far is let go first, and removed if it was not committed.
    if (this != &other) {
        discard();
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_committed = std::exchange(other.m_committed, true);
        m_unnamed = std::exchange(other.m_unnamed, false);
        m_hiddenPath = std::move(other.m_hiddenPath);
        m_capacity = other.m_capacity;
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

// Bytes still in the buffer are dropped, not written: a destructor could not report the failure.
// Each step resets what it acted on, so a second call does nothing.
void OutputFile::discard() noexcept {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_hiddenPath.empty()) {
        ::unlink(m_hiddenPath.c_str());
        m_hiddenPath.clear();
        // The file never got the name in m_path, so the removal further down must not look there.
        m_committed = true;
    }
    if (m_unnamed) {
        m_unnamed = false;
        m_committed = true;  // closing it was all it took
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
    throw base::Error("Cannot write file \"" + m_path + "\". " + systemReason(errorNumber));
}

void OutputFile::writeAll(const std::uint8_t* data, std::size_t size) {
    if (m_inMemory) {
        // m_flushedEnd is the write position, not the size: writing after a seek back overwrites
        // and grows the memory only where it runs past the end. With 100 bytes held and the
        // position at 150, writing 10 gives 160 bytes, with 100 to 149 zeroed.
        const std::uint64_t end = m_flushedEnd + size;
        const std::size_t oldSize = m_memory.size();
        if (end > oldSize) {
            m_memory.resizeUninitialized(end);
            // A gap left by seeking past the end reads as zeros, as in a file.
            if (m_flushedEnd > oldSize) {
                std::memset(m_memory.data() + oldSize, 0, m_flushedEnd - oldSize);
            }
        }
        // memcpy() must not be given a null pointer, even for no bytes.
        if (size > 0) {
            std::memcpy(m_memory.data() + m_flushedEnd, data, size);
        }
        m_flushedEnd = end;
        return;
    }
    // After close() a write is refused here with a clear error.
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
        // Without this, a write that takes nothing would be repeated forever.
        if (written == 0) {
            throwWriteError(ENOSPC);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        // Moved on piece by piece, so the position is right even when a later piece fails.
        m_flushedEnd += static_cast<std::uint64_t>(written);
    }
}

// For data that at least fills the room left in the buffer; smaller data must not come here, as
// `room` bytes are copied without a test. With a capacity of 100 and 70 used, 50 bytes split into
// 30 that fill the buffer and 20 that start the next one; of 250 bytes, the remaining 220 skip the
// buffer.
void OutputFile::writeSlow(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::size_t room = m_capacity - m_used;
    std::memcpy(m_buffer.get() + m_used, bytes, room);
    m_used = m_capacity;
    bytes += room;
    size -= room;
    flush();
    if (size >= m_capacity) {
        writeAll(bytes, size);
    } else {
        std::memcpy(m_buffer.get(), bytes, size);
        m_used = size;
    }
}

void OutputFile::flush() {
    if (m_used > 0) {
        // Emptied before writing, so that after a failed write a later flush does not send the
        // same bytes again.
        const std::size_t used = std::exchange(m_used, 0);
        writeAll(m_buffer.get(), used);
    }
}

std::uint64_t OutputFile::seek(std::int64_t offset, int whence) {
    // The buffered bytes belong at the old position and have to get there before it changes.
    flush();
    if (m_inMemory) {
        const std::int64_t base = whence == SEEK_SET   ? 0
                                  : whence == SEEK_CUR ? static_cast<std::int64_t>(m_flushedEnd)
                                                       : static_cast<std::int64_t>(m_memory.size());
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
            throwWriteError(EINVAL);
        }
        // Refuses a position before the start. One past the end is allowed, and the gap is filled
        // with zeros when something is written there.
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
    // Asked of the system, because after a seek back the write position is less than the size.
    struct stat st;
    if (::fstat(m_fd, &st) != 0) {
        throwWriteError(errno);
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// Writes out the buffer and closes the descriptor; a second call does nothing. A file in memory is
// only flushed and can still be written.
void OutputFile::close() {
    if (m_inMemory) {
        flush();
        return;
    }
    if (m_fd < 0) {
        return;
    }
    flush();
    // Forgotten before the call, so that discard() cannot close the number again when it may
    // already stand for another file.
    const int fd = std::exchange(m_fd, -1);
    // A failed close may report a delayed write error (NFS, quota); the descriptor is gone
    // either way, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) {
        throwWriteError(errno);
    }
}

void OutputFile::commit() {
    // Must come first: if it throws, m_committed stays false and discard() removes the incomplete
    // file.
    close();
    m_committed = true;
}

}  // namespace tessellor::codecs
