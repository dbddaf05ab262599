#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tessellor::split {

// Where one tile came from.
struct ManifestRow {
    std::string source;
    std::string tile;  // the path written
    int x = 0;         // the part of the source it holds; padding lies right of and below it
    int y = 0;
    int width = 0;
    int height = 0;
    int row = 1;  // from 1
    int column = 1;
};

// The CSV line of `row`, ending in "\n". Fields holding a comma, a quote or a line break are
// quoted, with quotes doubled; every other byte stays as it is.
std::string manifestLine(const ManifestRow& row);

inline constexpr const char* kManifestHeader = "source,tile,x,y,width,height,row,column\n";

// A CSV file listing the tiles of a run, each line written just before its tile takes its
// name, so that a run that ends early, however it ends, lists the tiles it named.
class TileManifest {
public:
    // Makes the file, which must not exist yet, and writes the header. Throws when it exists or
    // cannot be made. With `continueExisting`, a manifest already there is continued instead:
    // a line that a killed run left half-written is cut off first, and lists() says which tiles
    // it holds. A file there that does not begin as a manifest does is refused, and left as it
    // is.
    explicit TileManifest(const std::string& path, bool continueExisting = false);
    TileManifest(const TileManifest&) = delete;
    TileManifest& operator=(const TileManifest&) = delete;
    ~TileManifest();

    // Makes room on the disk for a line of `bytes`, where the filesystem allows, so that
    // writing it next cannot fail for want of space. Throws when the disk is full.
    void reserve(std::size_t bytes);
    // Writes the line of `row`. A line that cannot be written whole is cut off again, so the
    // file always ends with a whole line.
    void add(const ManifestRow& row);
    // Removes the line added last, whose tile could not take its name, unless another process
    // has appended to the file since.
    void takeBack();
    // Whether a manifest being continued has a line for the tile of `row` (the same source,
    // row and column), from before or from this run; always false for a new manifest.
    bool lists(const ManifestRow& row) const;

private:
    void write(const std::string& text);
    [[noreturn]] void fail(const std::string& what, int error) const;
    std::uint64_t size() const;
    void cutToWholeLines();

    static std::uint64_t tileKey(std::string_view source, std::string_view row,
                                 std::string_view column);

    std::string m_path;
    int m_fd = -1;
    bool m_continues = false;
    std::unordered_set<std::uint64_t> m_listed;  // tileKey of every tile listed
    // The line added last: where it starts and ends, and its tile's key.
    std::uint64_t m_lastStart = 0;
    std::uint64_t m_lastEnd = 0;
    std::optional<std::uint64_t> m_lastKey;
};

}  // namespace tessellor::split
