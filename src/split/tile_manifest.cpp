#include "split/tile_manifest.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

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

TileManifest::TileManifest(const std::string& path, bool continueExisting)
    : m_path(path), m_continues(continueExisting) {
    if (continueExisting) {
        // Each line goes in one write at the end, whoever else appends.
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (m_fd < 0)
            fail("Cannot open the manifest", errno);
        cutToWholeLines();
        return;
    }
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        throw base::Error("Cannot create the manifest \"" + path + "\". " + std::strerror(errno));
    }
    write(kManifestHeader);
}

void TileManifest::fail(const std::string& what, int error) const {
    throw base::Error(what + " \"" + m_path + "\". " + std::strerror(error));
}

// Reads the manifest through, record by record (a quoted field may hold a line break), noting
// the tile of every line, and cuts it after its last whole record; an empty file, or one
// holding part of the header, gets the header.
void TileManifest::cutToWholeLines() {
    const std::string_view header = kManifestHeader;
    char buffer[64 * 1024];
    std::string start;  // the first bytes, to check the header
    std::uint64_t offset = 0;
    std::uint64_t wholeEnd = 0;
    std::uint64_t records = 0;
    bool quoted = false;
    bool quoteClosed = false;  // the last byte closed a quoted part: a quote now is a quote
    std::size_t fieldIndex = 0;
    std::string fields[3];  // source, row and column: what names the tile of a line
    const auto kept = [&]() -> std::string* {
        return fieldIndex == 0   ? &fields[0]
               : fieldIndex == 6 ? &fields[1]
               : fieldIndex == 7 ? &fields[2]
                                 : nullptr;
    };
    for (;;) {
        const ssize_t got = ::pread(m_fd, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("Cannot read the manifest", errno);
        if (got == 0)
            break;
        const auto size = static_cast<std::size_t>(got);
        if (start.size() < header.size())
            start.append(buffer, std::min(size, header.size() - start.size()));
        for (std::size_t i = 0; i < size; ++i) {
            const char c = buffer[i];
            if (quoted) {
                if (c == '"') {
                    quoted = false;
                    quoteClosed = true;
                } else if (std::string* field = kept()) {
                    *field += c;
                }
                continue;
            }
            if (c == '"') {
                if (quoteClosed) {
                    if (std::string* field = kept())
                        *field += c;
                }
                quoted = true;
                quoteClosed = false;
                continue;
            }
            quoteClosed = false;
            if (c == ',') {
                ++fieldIndex;
            } else if (c == '\n') {
                if (records++ > 0 && fieldIndex == 7)
                    m_listed.insert(tileKey(fields[0], fields[1], fields[2]));
                for (std::string& field : fields)
                    field.clear();
                fieldIndex = 0;
                wholeEnd = offset + i + 1;
            } else if (std::string* field = kept()) {
                *field += c;
            }
        }
        offset += size;
    }
    const bool headerWhole = start.size() == header.size() && start == header;
    if (!headerWhole && (offset > header.size() || header.substr(0, start.size()) != start)) {
        throw base::Error("The file \"" + m_path +
                          "\" is not a tile manifest; it was left as it was.");
    }
    if (!headerWhole)
        wholeEnd = 0;
    if (wholeEnd < offset && ::ftruncate(m_fd, static_cast<off_t>(wholeEnd)) != 0)
        fail("Cannot write the manifest", errno);
    if (wholeEnd == 0)
        write(kManifestHeader);
}

std::uint64_t TileManifest::tileKey(std::string_view source, std::string_view row,
                                    std::string_view column) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    const auto mix = [&hash](std::string_view text) {
        for (const char c : text)
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        hash = (hash ^ 0xFFu) * 1099511628211ull;  // no byte of text: ends the part
    };
    mix(source);
    mix(row);
    mix(column);
    return hash;
}

bool TileManifest::lists(const ManifestRow& row) const {
    return m_continues && m_listed.count(tileKey(row.source, std::to_string(row.row),
                                                 std::to_string(row.column))) != 0;
}

TileManifest::~TileManifest() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::uint64_t TileManifest::size() const {
    struct stat info {};
    if (::fstat(m_fd, &info) != 0)
        fail("Cannot write the manifest", errno);
    return static_cast<std::uint64_t>(info.st_size);
}

void TileManifest::reserve(std::size_t bytes) {
    const std::uint64_t end = size();
    // Reserving does not count against a file-size limit; writing does.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        end + bytes > limit.rlim_cur) {
        fail("Cannot write the manifest", EFBIG);
    }
    const int error =
        ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(end), static_cast<off_t>(bytes));
    // Filesystems that cannot reserve are written to as they are.
    if (error != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINTR)
        fail("Cannot write the manifest", errno);
}

void TileManifest::add(const ManifestRow& row) {
    const std::string line = manifestLine(row);
    write(line);
    // Appended in one write: it ends where the file offset now is.
    m_lastEnd = static_cast<std::uint64_t>(::lseek(m_fd, 0, SEEK_CUR));
    m_lastStart = m_lastEnd - line.size();
    m_lastKey = tileKey(row.source, std::to_string(row.row), std::to_string(row.column));
    if (m_continues)
        m_listed.insert(*m_lastKey);
}

void TileManifest::takeBack() {
    if (!m_lastKey)
        return;
    if (m_continues)
        m_listed.erase(*m_lastKey);
    m_lastKey.reset();
    if (size() != m_lastEnd)
        return;  // another process has appended since; the line stays
    if (::ftruncate(m_fd, static_cast<off_t>(m_lastStart)) != 0 ||
        ::lseek(m_fd, static_cast<off_t>(m_lastStart), SEEK_SET) < 0)
        fail("Cannot write the manifest", errno);
}

void TileManifest::write(const std::string& text) {
    const std::uint64_t start = size();
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(m_fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written == 0 ? EIO : errno;
            // A line that does not fit is cut off again: the file ends with a whole line.
            if (done > 0 && ::ftruncate(m_fd, static_cast<off_t>(start)) == 0)
                ::lseek(m_fd, static_cast<off_t>(start), SEEK_SET);
            fail("Cannot write the manifest", error);
        }
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace tessellor::split
