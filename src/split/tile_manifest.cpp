/*
 * Keeps a CSV list of tiles in a file that several processes may append to, with an index of
 * hashes in memory to answer which tiles it lists. Opening either makes a new file or reads an
 * existing one and repairs its end. After that, catchUp reads what was appended past m_known, the
 * end of the records already indexed, so it belongs before a lookup that must see other processes'
 * lines. add writes a line and indexes it; takeBack undoes the latest one, takeBackTo all those
 * since a mark.
 */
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
#include <vector>

#include "base/error.h"

namespace tessellor::split {

namespace {

// Quotes a text only when it holds a comma, a quote or a line break, doubling the quotes inside:
// a"b becomes "a""b".
std::string field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

// readRecords picks fields 0, 1, 6 and 7 by position and sourceOf expects eight, so a change of
// the columns here must be made there too.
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
        m_fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        if (m_fd < 0 && errno == ENOENT) {
            // O_EXCL makes m_created true only when this call made the file, which removeIfEmpty
            // relies on before it deletes anything.
            m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
            m_created = m_fd >= 0;
        }
        if (m_fd < 0)
            fail("Cannot open the manifest", errno);
        cutToWholeLines();
        return;
    }
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        throw base::Error("Cannot create the manifest \"" + path + "\". " + std::strerror(errno));
    }
    m_created = true;
    write(kManifestHeader);
    // The header counts as read, since readRecords skips a header only when it starts at offset 0.
    m_known = size();
}

void TileManifest::fail(const std::string& what, int error) const {
    throw base::Error(what + " \"" + m_path + "\". " + std::strerror(error));
}

// Reads the records from `offset` through (a quoted field may hold a line break), noting the
// tile of every line after the header.
std::uint64_t TileManifest::readRecords(std::uint64_t offset, std::string* start) {
    // The parsing state lives outside the read loop, so a field or a pair of quotes may straddle
    // two buffers. The result is the end of the last whole record, so catchUp reads an unfinished
    // line again from its start.
    const std::string_view header = kManifestHeader;
    char buffer[64 * 1024];
    std::uint64_t wholeEnd = offset;
    bool first = offset == 0;  // the header is no tile's line
    bool quoted = false;
    bool quoteClosed = false;  // the last byte closed a quoted part: a quote now is a quote
    std::size_t fieldIndex = 0;
    std::string fields[4];  // source, tile, row and column: what names the tile of a line
    const auto kept = [&]() -> std::string* {
        return fieldIndex == 0   ? &fields[0]
               : fieldIndex == 1 ? &fields[1]
               : fieldIndex == 6 ? &fields[2]
               : fieldIndex == 7 ? &fields[3]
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
        if (start && start->size() < header.size())
            start->append(buffer, std::min(size, header.size() - start->size()));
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
                // In "a""b" the second quote closes the field and the third, coming straight after
                // it, adds one quote and opens the field again.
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
                // Seven commas make the eight fields of a tile's line. Any other line is not
                // indexed but still counts as whole, so it is not cut off.
                if (!first && fieldIndex == 7)
                    note(fields[0], fields[1], fields[2], fields[3]);
                first = false;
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
    return wholeEnd;
}

void TileManifest::note(std::string_view source, std::string_view tile, std::string_view row,
                        std::string_view column) {
    // A tile is known by its source, row and column, its file by the path. A later line with the
    // same path replaces the source; m_tilesListed counts lines, repeated ones too.
    m_listed.insert(tileKey(source, row, column));
    m_sources[textKey(tile)] = textKey(source);
    ++m_tilesListed;
}

// Cuts the manifest after its last whole record; an empty file, or one holding part of the
// header, gets the header.
void TileManifest::cutToWholeLines() {
    const std::string_view header = kManifestHeader;
    std::string start;  // the first bytes, to check the header
    std::uint64_t wholeEnd = readRecords(0, &start);
    const std::uint64_t end = size();
    const bool headerWhole = start.size() == header.size() && start == header;
    // A file is accepted only if it starts with the whole header or is nothing but a beginning of
    // it, an empty one included. The check comes before the first change to the file.
    if (!headerWhole && (end > header.size() || header.substr(0, start.size()) != start)) {
        throw base::Error("The file \"" + m_path +
                          "\" is not a tile manifest; it was left as it was.");
    }
    if (!headerWhole)
        wholeEnd = 0;
    // What follows the last whole record is a line cut short, and the next line appended would run
    // into it.
    if (wholeEnd < end && ::ftruncate(m_fd, static_cast<off_t>(wholeEnd)) != 0)
        fail("Cannot write the manifest", errno);
    if (wholeEnd == 0)
        write(kManifestHeader);
    m_known = size();
}

void TileManifest::catchUp() {
    const std::uint64_t end = size();
    if (end > m_known)
        m_known = readRecords(m_known);
}

std::uint64_t TileManifest::tileKey(std::string_view source, std::string_view row,
                                    std::string_view column) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    const auto mix = [&hash](std::string_view text) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits where
        // char is signed.
        for (const char c : text)
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        // Without this step row 1, column 12 and row 11, column 2 would both be mixed in as 112
        // and share a key.
        hash = (hash ^ 0xFFu) * 1099511628211ull;  // no byte of text: ends the part
    };
    mix(source);
    mix(row);
    mix(column);
    return hash;
}

std::uint64_t TileManifest::textKey(std::string_view text) {
    return tileKey(text, {}, {});
}

bool TileManifest::lists(const ManifestRow& row) const {
    // Numbers are hashed as the decimal text the file holds, so the key of a row agrees with that
    // of its line read back.
    return m_continues && m_listed.count(tileKey(row.source, std::to_string(row.row),
                                                 std::to_string(row.column))) != 0;
}

bool TileManifest::tileOfOtherSource(const std::string& tile, const std::string& source) const {
    const auto found = m_sources.find(textKey(tile));
    return found != m_sources.end() && found->second != textKey(source);
}

std::string TileManifest::sourceOf(const std::string& tile) const {
    // Stays empty when no line lists the tile; with several, the last one wins, as in note.
    std::string source;
    std::uint64_t offset = 0;
    char buffer[64 * 1024];
    // Rare (a message is being made): a plain read through the records, by the CSV rules.
    std::string text;
    for (;;) {
        const ssize_t got = ::pread(m_fd, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                fields.back() += c, ++i;
            else if (c == '"')
                quoted = false;
            else
                fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            if (fields.size() == 8 && fields[1] == tile)
                source = fields[0];
            fields.assign(1, std::string());
        } else {
            fields.back() += c;
        }
    }
    return source;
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

// Finds out before lines are written whether there is room for them, where the filesystem can
// reserve. `bytes` must be above 0, as fallocate refuses an empty range.
void TileManifest::reserve(std::size_t bytes) {
    const std::uint64_t end = size();
    // Reserving does not count against a file-size limit; writing does.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        end + bytes > limit.rlim_cur) {
        fail("Cannot write the manifest", EFBIG);
    }
    // FALLOC_FL_KEEP_SIZE leaves the file's length alone, so appends still go to the old end and
    // size() counts only what is written.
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
    m_lastKept = true;
    // If another process has appended since the last read, m_known stays before its lines for
    // catchUp to read them.
    if (m_known == m_lastStart)
        m_known = m_lastEnd;
    const Listed listed{tileKey(row.source, std::to_string(row.row), std::to_string(row.column)),
                        textKey(row.tile)};
    m_added.push_back(listed);
    m_listed.insert(listed.tile);
    m_sources[listed.path] = textKey(row.source);
    ++m_tilesListed;
}

void TileManifest::takeBack() {
    if (!m_lastKept)
        return;
    // A second call in a row must do nothing: the bounds of the line before are no longer kept.
    m_lastKept = false;
    const Listed listed = m_added.back();
    m_added.pop_back();
    m_listed.erase(listed.tile);
    m_sources.erase(listed.path);
    --m_tilesListed;
    if (size() != m_lastEnd)
        return;  // another process has appended since; the line stays
    if (::ftruncate(m_fd, static_cast<off_t>(m_lastStart)) != 0)
        fail("Cannot write the manifest", errno);
    // Left past the end, m_known would make catchUp miss lines appended there later.
    if (m_known == m_lastEnd)
        m_known = m_lastStart;
}

TileManifest::Mark TileManifest::mark() const {
    return {size(), m_added.size()};
}

void TileManifest::takeBackTo(const Mark& mark) {
    // The last line may go with the rest, and a takeBack after this would then drop an older
    // tile's entry.
    m_lastKept = false;
    while (m_added.size() > mark.added) {
        m_listed.erase(m_added.back().tile);
        m_sources.erase(m_added.back().path);
        m_added.pop_back();
        --m_tilesListed;
    }
    // Processes take turns under the naming lock: nothing of another lies past the mark.
    if (size() > mark.end && ::ftruncate(m_fd, static_cast<off_t>(mark.end)) != 0)
        fail("Cannot write the manifest", errno);
    m_known = std::min(m_known, mark.end);
}

void TileManifest::removeIfEmpty() {
    if (!m_created || m_fd < 0)
        return;
    // Lines of other processes count as well, so they are read first. The size test below also
    // keeps a file with bytes after the header that were not indexed as a tile.
    catchUp();
    if (m_tilesListed == 0 && size() <= std::string_view(kManifestHeader).size())
        ::unlink(m_path.c_str());
}

void TileManifest::write(const std::string& text) {
    const std::uint64_t start = size();
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(m_fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // errno is saved before ftruncate can change it; a write of 0 bytes sets none, so EIO
            // is reported.
            const int error = written == 0 ? EIO : errno;
            // A line that does not fit is cut off again: the file ends with a whole line.
            if (done > 0)
                (void)::ftruncate(m_fd, static_cast<off_t>(start));
            fail("Cannot write the manifest", error);
        }
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace tessellor::split
