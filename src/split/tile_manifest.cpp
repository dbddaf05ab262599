#include "split/tile_manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"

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
        throw base::Error("Cannot create the manifest \"" + path + "\". " + std::strerror(errno));
    }
    write(kManifestHeader);
}

TileManifest::~TileManifest() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void TileManifest::add(const ManifestRow& row) {
    write(manifestLine(row));
}

void TileManifest::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(m_fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written == 0 ? EIO : errno;
            throw base::Error("Cannot write the manifest \"" + m_path + "\". " +
                              std::strerror(error));
        }
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace tessellor::split
