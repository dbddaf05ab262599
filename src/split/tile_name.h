#pragma once

#include <cstdint>
#include <string>

namespace tessellor::split {

// What a tile's name can be made of.
struct TileNameFields {
    std::string base;       // the source's base name
    std::string extension;  // the output extension, "." included; may be empty
    std::int64_t number = 1;
    std::int64_t numbering = 1;  // the count numbers are padded to
    bool padded = true;
    int row = 1;  // from 1
    int rows = 1;
    int column = 1;  // from 1
    int columns = 1;
    int x = 0;  // the tile's top left in the source
    int y = 0;
};

// Why `pattern` cannot name tiles, or empty when it can. A pattern holds text and the fields
// {base}, {n}, {row}, {col}, {x}, {y} and {ext}; it must tell the tiles of a picture apart and
// cannot lead into another folder.
std::string namePatternError(const std::string& pattern);

// The file name `pattern` gives a tile: {n} is the number, padded as NumberText pads it;
// {row} and {col} count from 1, padded with zeros to the widest; {ext} is the extension without
// its "."; a pattern without {ext} gets the extension, ".", added at the end. The pattern must
// be one namePatternError accepts.
std::string expandNamePattern(const std::string& pattern, const TileNameFields& fields);

}  // namespace tessellor::split
