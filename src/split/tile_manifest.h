#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
// name, so that a run that ends early, however it ends, lists the tiles it named. The lines of
// a picture that is taken back are taken back with it.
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

    const std::string& path() const { return m_path; }
    int descriptor() const { return m_fd; }

    // Reads the lines other processes have appended since this one last looked, so that
    // lists() and sourceOf() know them too. Called with the naming lock held.
    void catchUp();
    // Makes room on the disk for a line of `bytes`, where the filesystem allows, so that
    // writing it next cannot fail for want of space. Throws when the disk is full.
    void reserve(std::size_t bytes);
    // Writes the line of `row`. A line that cannot be written whole is cut off again, so the
    // file always ends with a whole line.
    void add(const ManifestRow& row);
    // Removes the line added last, whose tile could not take its name, unless another process
    // has appended to the file since.
    void takeBack();

    // Where the lines of a picture begin.
    struct Mark {
        std::uint64_t end = 0;
        std::size_t added = 0;
    };
    Mark mark() const;
    // Removes every line added since `mark`: the picture they list was taken back.
    void takeBackTo(const Mark& mark);

    // Whether a manifest being continued has a line for the tile of `row` (the same source,
    // row and column), from before or from this run; always false for a new manifest.
    bool lists(const ManifestRow& row) const;
    // Whether the manifest says the file `tile` was cut from a source other than `source`.
    bool tileOfOtherSource(const std::string& tile, const std::string& source) const;
    // The source the manifest gives for `tile`, read back from the file; empty when it gives
    // none.
    std::string sourceOf(const std::string& tile) const;

    // Removes the file again when this run made it and it lists no tile: a manifest of only
    // its header would stop the next run that makes one.
    void removeIfEmpty();

private:
    struct Listed {
        std::uint64_t tile = 0;  // tileKey
        std::uint64_t path = 0;  // pathKey
    };

    void write(const std::string& text);
    [[noreturn]] void fail(const std::string& what, int error) const;
    std::uint64_t size() const;
    void cutToWholeLines();
    // Reads the records from `offset` to the end, noting each; returns where the last whole
    // one ends.
    std::uint64_t readRecords(std::uint64_t offset, std::string* start = nullptr);
    void note(std::string_view source, std::string_view tile, std::string_view row,
              std::string_view column);

    static std::uint64_t tileKey(std::string_view source, std::string_view row,
                                 std::string_view column);
    static std::uint64_t textKey(std::string_view text);

    std::string m_path;
    int m_fd = -1;
    bool m_continues = false;
    bool m_created = false;                      // this run made the file
    std::uint64_t m_known = 0;                   // the end of what this process has read or written
    std::uint64_t m_tilesListed = 0;             // lines below the header, as far as known
    std::unordered_set<std::uint64_t> m_listed;  // tileKey of every tile listed
    // pathKey of every tile listed, with the textKey of its source.
    std::unordered_map<std::uint64_t, std::uint64_t> m_sources;
    std::vector<Listed> m_added;  // what this run listed, in order
    // The line added last: where it starts and ends.
    std::uint64_t m_lastStart = 0;
    std::uint64_t m_lastEnd = 0;
    bool m_lastKept = false;
};

}  // namespace tessellor::split
