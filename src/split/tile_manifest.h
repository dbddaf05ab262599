#pragma once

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

// A CSV file listing the tiles of a run as they are named, each line written at once, so that
// a run that ends early leaves the tiles it named listed.
class TileManifest {
public:
    // Makes the file, which must not exist yet, and writes the header. Throws when it exists or
    // cannot be made.
    explicit TileManifest(const std::string& path);
    TileManifest(const TileManifest&) = delete;
    TileManifest& operator=(const TileManifest&) = delete;
    ~TileManifest();

    void add(const ManifestRow& row);

private:
    void write(const std::string& text);

    std::string m_path;
    int m_fd = -1;
};

}  // namespace tessellor::split
