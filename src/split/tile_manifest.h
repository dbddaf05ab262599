#pragma once

#include <cstdint>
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

// A CSV file listing the tiles of a run as they are named, each line written at once, so that
// a run that ends early leaves the tiles it named listed.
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

    void add(const ManifestRow& row);
    // Whether a manifest being continued has a line for the tile of `row` (the same source,
    // row and column), from before or from this run; always false for a new manifest.
    bool lists(const ManifestRow& row) const;

private:
    void write(const std::string& text);
    [[noreturn]] void fail(const std::string& what, int error) const;
    void cutToWholeLines();

    static std::uint64_t tileKey(std::string_view source, std::string_view row,
                                 std::string_view column);

    std::string m_path;
    int m_fd = -1;
    bool m_continues = false;
    std::unordered_set<std::uint64_t> m_listed;  // tileKey of every tile listed
};

}  // namespace tessellor::split
