#include "codecs/decode_support.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "codecs/raster.h"

namespace tessellor::codecs {

namespace {

std::atomic<std::uint64_t> g_testLimit{0};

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

}  // namespace

Error pictureError(const std::filesystem::path& file, const std::string& reason) {
    return Error("Cannot read picture \"" + file.string() + "\": " + reason);
}

std::uint64_t pictureMemoryLimit() {
    const std::uint64_t forced = g_testLimit.load(std::memory_order_relaxed);
    if (forced != 0) {
        return forced;
    }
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
    if (width > INT32_MAX || height > INT32_MAX) {
        throw tooLarge();
    }
    const std::uint64_t stride = Raster::strideFor(static_cast<int>(width));
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(stride, static_cast<std::uint64_t>(height), &bytes) ||
        __builtin_add_overflow(bytes, extraBytes, &bytes) || bytes > limit) {
        throw tooLarge();
    }
}

FilePtr openPictureFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
        throw pictureError(file, "it is a folder");
    }
    FilePtr stream(std::fopen(file.c_str(), "rb"));
    if (!stream) {
        throw pictureError(file, std::strerror(errno));
    }
    return stream;
}

PictureInput PictureInput::fromFile(const std::filesystem::path& file) {
    PictureInput input;
    input.m_name = file;
    input.m_file = openPictureFile(file);
    std::FILE* stream = input.m_file.get();
    off_t size = -1;
    if (fseeko(stream, 0, SEEK_END) == 0) {
        size = ftello(stream);
    }
    if (size < 0 || fseeko(stream, 0, SEEK_SET) != 0) {
        std::clearerr(stream);
        input.m_size = kUnknownSize;
    } else {
        input.m_size = static_cast<std::uint64_t>(size);
    }
    return input;
}

PictureInput PictureInput::fromMemory(std::span<const std::uint8_t> bytes,
                                      const std::filesystem::path& name) {
    PictureInput input;
    input.m_name = name;
    input.m_memory = bytes;
    input.m_size = bytes.size();
    return input;
}

std::size_t PictureInput::read(void* out, std::size_t count) {
    std::size_t got = 0;
    if (m_file) {
        got = std::fread(out, 1, count, m_file.get());
    } else if (m_position < m_memory.size()) {
        got =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, m_memory.size() - m_position));
        std::memcpy(out, m_memory.data() + m_position, got);
    }
    m_position += got;
    return got;
}

bool PictureInput::seek(std::uint64_t offset) {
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

}  // namespace tessellor::codecs
