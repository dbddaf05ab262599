#include "split/tile_manifest.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codecs/error.h"

namespace tessellor::split {

namespace {

std::string field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

std::string manifestLine(const ManifestRow& row) {
    return field(row.source) + ',' + field(row.tile) + ',' + std::to_string(row.x) + ',' +
           std::to_string(row.y) + ',' + std::to_string(row.width) + ',' +
           std::to_string(row.height) + ',' + std::to_string(row.row) + ',' +
           std::to_string(row.column) + '\n';
}

TileManifest::TileManifest(const std::string& path) : m_path(path) {
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        throw codecs::Error("Cannot create the manifest \"" + path + "\". " + std::strerror(errno));
    }
    write(kManifestHeader);
    m_lastLine = m_end;
}

TileManifest::~TileManifest() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void TileManifest::reserve(std::size_t bytes) {
    // Reserving does not count against a file-size limit; writing does.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        m_end + bytes > limit.rlim_cur) {
        fail(EFBIG);
    }
    const int error = ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(m_end),
                                  static_cast<off_t>(bytes));
    // Filesystems that cannot reserve are written to as they are.
    if (error != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINTR) {
        fail(errno);
    }
}

void TileManifest::add(const ManifestRow& row) {
    m_lastLine = m_end;
    write(manifestLine(row));
}

void TileManifest::takeBack() {
    if (::ftruncate(m_fd, static_cast<off_t>(m_lastLine)) != 0) {
        fail(errno);
    }
    m_end = m_lastLine;
}

void TileManifest::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::pwrite(m_fd, text.data() + done, text.size() - done,
                                         static_cast<off_t>(m_end + done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written == 0 ? EIO : errno;
            if (done > 0 && ::ftruncate(m_fd, static_cast<off_t>(m_end)) != 0) {
                // Even the cut failed; the half line stays, and the message says why.
            }
            fail(error);
        }
        done += static_cast<std::size_t>(written);
    }
    m_end += text.size();
}

void TileManifest::fail(int error) {
    throw codecs::Error("Cannot write the manifest \"" + m_path + "\". " + std::strerror(error));
}

}  // namespace tessellor::split
