/*
 * Guards the way from a picture's bytes to its decoded rows. Files are opened without blocking and
 * must be regular; PictureInput then gives them and memory blocks one read and seek interface with
 * a shared position. ForwardReader buffers on top of it, so the input's position runs ahead of
 * what the reader's caller has taken. Declared sizes are held against a memory limit before
 * buffers are made, and RowWindow gives pages back as rows are used up.
 */
#include "codecs/decode_support.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "codecs/raster.h"

namespace tessellor::codecs {

namespace {

// 0 means no override. The value stands alone and orders no other data, so relaxed access is
// enough.
std::atomic<std::uint64_t> g_testLimit{0};

// Page count times page size, halved. A product past 64 bits is held at the maximum first, so it
// cannot wrap round to a small limit.
std::uint64_t halfPhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) {
        return std::uint64_t{1} << 30;  // unknown: a conservative 1 GiB
    }
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages),
                               static_cast<std::uint64_t>(pageSize), &total)) {
        total = UINT64_MAX;
    }
    return total / 2;
}

// Closes a descriptor unless it was handed on.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Called once a stream owns the descriptor; without it both would close the same number.
    void release() { m_fd = -1; }

private:
    int m_fd;
};

}  // namespace

base::Error pictureError(const std::filesystem::path& file, const std::string& reason) {
    return base::Error("Cannot read picture \"" + file.string() + "\": " + reason);
}

std::uint64_t pictureMemoryLimit() {
    const std::uint64_t forced = g_testLimit.load(std::memory_order_relaxed);
    if (forced != 0) {
        return forced;
    }
    // The machine is measured once, on the first call without an override. The override is read on
    // each call, so a change takes effect at once and 0 brings this figure back.
    static const std::uint64_t limit = halfPhysicalMemory();
    return limit;
}

void setPictureMemoryLimitForTesting(std::uint64_t bytes) {
    g_testLimit.store(bytes, std::memory_order_relaxed);
}

void checkPictureSize(const std::filesystem::path& file, std::int64_t width, std::int64_t height,
                      std::uint64_t extraBytes) {
    const std::string declared = std::to_string(width) + " x " + std::to_string(height);
    if (width <= 0 || height <= 0) {
        throw pictureError(file, "it declares an invalid size of " + declared + " pixels");
    }
    const std::uint64_t limit = pictureMemoryLimit();
    const auto tooLarge = [&] {
        return pictureError(file, "it declares " + declared + " pixels, too large to load");
    };
    // Must come before the cast to int below, which would turn a larger width into a wrong one.
    if (width > INT32_MAX || height > INT32_MAX) {
        throw tooLarge();
    }
    const std::uint64_t stride = Raster::strideFor(static_cast<int>(width));
    std::uint64_t bytes = 0;
    // The total is compared only if neither the product nor the sum overflowed. A total equal to
    // the limit still passes.
    if (__builtin_mul_overflow(stride, static_cast<std::uint64_t>(height), &bytes) ||
        __builtin_add_overflow(bytes, extraBytes, &bytes) || bytes > limit) {
        throw tooLarge();
    }
}

FilePtr openPictureFile(const std::filesystem::path& file) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never come.
    int fd = -1;
    // A signal can interrupt the open before it completes; that is no fault of the file, so it is
    // tried again.
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved first, because the stat call below may overwrite errno.
        const int error = errno;
        // A socket cannot be opened at all; say what it is rather than "No such device".
        struct stat st;
        if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            throw pictureError(file, "Not a regular file");
        }
        throw pictureError(file, std::strerror(error));
    }
    // From here each throw closes the descriptor. The checks that follow ask the descriptor, not
    // the path, so they hold for the very file that will be read.
    Descriptor descriptor(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        throw pictureError(file, std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        throw pictureError(file, "it is a folder");
    }
    // A device or a pipe has no end to check and could be read forever.
    if (!S_ISREG(st.st_mode)) {
        throw pictureError(file, "Not a regular file");
    }
    // The flag was needed just for the open. It alone is cleared and the other status flags are
    // kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw pictureError(file, std::strerror(errno));
    }
    FilePtr stream(::fdopen(fd, "rb"));
    if (!stream) {
        throw pictureError(file, std::strerror(errno));
    }
    descriptor.release();
    return stream;
}

PictureInput PictureInput::fromFile(const std::filesystem::path& file) {
    PictureInput input;
    input.m_name = file;
    input.m_file = openPictureFile(file);
    struct stat st;
    if (::fstat(fileno(input.m_file.get()), &st) != 0 || st.st_size < 0) {
        throw pictureError(file, std::strerror(errno));
    }
    input.m_size = static_cast<std::uint64_t>(st.st_size);
    return input;
}

PictureInput PictureInput::fromMemory(std::span<const std::uint8_t> bytes,
                                      const std::filesystem::path& name) {
    PictureInput input;
    input.m_name = name;
    // Only the view is kept, so no bytes are copied and m_file stays null, which is how read and
    // seek tell the two sources apart.
    input.m_memory = bytes;
    input.m_size = bytes.size();
    return input;
}

std::size_t PictureInput::read(void* out, std::size_t count) {
    std::size_t got = 0;
    if (count == 0) {
        return 0;  // libheif asks for nothing, with no buffer
    }
    if (m_file) {
        got = std::fread(out, 1, count, m_file.get());
    } else if (m_position < m_memory.size()) {
        got =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, m_memory.size() - m_position));
        std::memcpy(out, m_memory.data() + m_position, got);
    }
    // Counted here for both sources. Code that moves the stream through file() directly leaves
    // this count behind until the next seek.
    m_position += got;
    return got;
}

bool PictureInput::seek(std::uint64_t offset) {
    // The end itself is a valid target: in 100 bytes, seek(100) succeeds and the next read gives
    // 0, while seek(101) fails. A failed seek leaves m_position as it was.
    if (m_size != kUnknownSize && offset > m_size) {
        return false;
    }
    if (m_file && (offset > static_cast<std::uint64_t>(INT64_MAX) ||
                   fseeko(m_file.get(), static_cast<off_t>(offset), SEEK_SET) != 0)) {
        return false;
    }
    m_position = offset;
    return true;
}

ForwardReader::ForwardReader(PictureInput& input, std::uint64_t offset)
    : m_input(input), m_buffer(std::size_t{64} << 10) {
    // A start past the end is not reported here; the reader simply acts as if it were at the end.
    m_atEnd = !m_input.seek(offset);
}

// Refills only when the buffer is used up, so a caller may look at the bytes again before taking
// them. The span points into m_buffer and a later refill overwrites it. Once a read gives nothing,
// m_atEnd stops further reads.
std::span<const std::uint8_t> ForwardReader::available() {
    if (m_begin == m_end && !m_atEnd) {
        m_begin = 0;
        m_end = m_input.read(m_buffer.data(), m_buffer.size());
        m_atEnd = m_end == 0;
    }
    return {m_buffer.data() + m_begin, m_end - m_begin};
}

// Copies across as many refills as it needs. On false, the bytes that were there have already been
// taken and written to `out`.
bool ForwardReader::read(void* out, std::size_t count) {
    auto* bytes = static_cast<std::uint8_t*>(out);
    while (count > 0) {
        const std::span<const std::uint8_t> ready = available();
        if (ready.empty()) {
            return false;
        }
        const std::size_t part = std::min(count, ready.size());
        std::memcpy(bytes, ready.data(), part);
        take(part);
        bytes += part;
        count -= part;
    }
    return true;
}

bool ForwardReader::byte(std::uint8_t& out) {
    return read(&out, 1);
}

bool ForwardReader::skip(std::uint64_t count) {
    // The input already stands behind the buffered bytes, so they are subtracted from the
    // distance. With the input at 65536, 100 bytes buffered and 300 to skip, the target is 65736.
    const std::size_t buffered = m_end - m_begin;
    if (count <= buffered) {
        take(static_cast<std::size_t>(count));
        return true;
    }
    // Past what is buffered: move the input instead of reading the bytes.
    const std::uint64_t target = m_input.position() + (count - buffered);
    // The buffered bytes lie before the target; dropping them makes available() refill from the
    // new position.
    m_begin = m_end = 0;
    // A target below the current position means the sum wrapped, as a damaged file's length field
    // can cause.
    if (target < m_input.position() || !m_input.seek(target)) {
        m_atEnd = true;
        return false;
    }
    return true;
}

void keepLargeBuffersOutOfTheHeap() {
    // Fixed, this also stops glibc from raising it; 1 MiB keeps the many smaller buffers of the
    // codecs in the heap, where they are cheaper to take.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Each thread's own heap reserves 64 MiB of address space as it is made, so under a memory
    // limit the same run would pass or fail by which threads happened to allocate first.
    rlimit address{};
    rlimit data{};
    // A limit that cannot be read counts as none, and the number of heaps is then left alone.
    if ((::getrlimit(RLIMIT_AS, &address) == 0 && address.rlim_cur != RLIM_INFINITY) ||
        (::getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY)) {
        mallopt(M_ARENA_MAX, 1);
    }
}

RowWindow::RowWindow(int width, int height, std::size_t bytesPerPixel)
    : m_stride(static_cast<std::size_t>(std::max(width, 0)) * bytesPerPixel),
      m_bytes(m_stride * static_cast<std::size_t>(std::max(height, 0))) {
    // mmap refuses a length of zero. The pointer stays null, which the destructor checks for.
    if (m_bytes == 0) {
        return;
    }
    void* pixels = ::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pixels == MAP_FAILED) {
        throw std::bad_alloc();
    }
    m_pixels = static_cast<std::uint8_t*>(pixels);
}

RowWindow::~RowWindow() {
    if (m_pixels != nullptr) {
        ::munmap(m_pixels, m_bytes);
    }
}

// Gives back whole pages only, since the last page may also hold the start of row `y`. With a
// stride of 3000, y = 10 and 4096-byte pages, 30000 bytes round down to 28672. Released rows read
// as zeros afterwards, so they must be finished with.
void RowWindow::releaseAbove(int y) {
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGE_SIZE));
    const std::size_t end =
        std::min(m_stride * static_cast<std::size_t>(std::max(y, 0)), m_bytes) / page * page;
    // Goes on from where the last call stopped; a smaller or repeated `y` does nothing.
    if (end > m_released) {
        ::madvise(m_pixels + m_released, end - m_released, MADV_DONTNEED);
        m_released = end;
    }
}

}  // namespace tessellor::codecs
