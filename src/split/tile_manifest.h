#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
    // cannot be made.
    explicit TileManifest(const std::string& path);
    TileManifest(const TileManifest&) = delete;
    TileManifest& operator=(const TileManifest&) = delete;
    ~TileManifest();

    // Makes room on the disk for a line of `bytes`, where the filesystem allows, so that
    // writing it next cannot fail for want of space. Throws when the disk is full.
    void reserve(std::size_t bytes);
    // Writes the line of `row`. A line that cannot be written whole is cut off again, so the
    // file always ends with a whole line.
    void add(const ManifestRow& row);
    // Removes the line added last, whose tile could not take its name.
    void takeBack();

private:
    void write(const std::string& text);
    [[noreturn]] void fail(int error);

    std::string m_path;
    int m_fd = -1;
    std::uint64_t m_end = 0;       // where the next line goes
    std::uint64_t m_lastLine = 0;  // where the line added last starts
};

}  // namespace tessellor::split
