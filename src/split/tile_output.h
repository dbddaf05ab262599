#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "codecs/byte_buffer.h"
#include "codecs/output_file.h"
#include "codecs/raster.h"
#include "codecs/row_encoder.h"

namespace tessellor::split {

// Paths are UTF-8 text. File and folder parts split at this platform's separators: "/" here,
// "\", "/" and ":" in a Windows build.

// The file name of `path` without its extension, in its own letter case.
std::string BaseName(const std::string& path);

// The extension of the file name of `path`, "." included and ASCII letters in small case;
// empty when the file name has no ".".
std::string OutputExtension(const std::string& path);

// `tileNumber` in decimal, led by zeros up to the width of `tileCount` when `padded`.
std::string NumberText(int tileNumber, int tileCount, bool padded);

// folder + separator + base name + "-" + number text + extension, the folder used as given.
std::string TileFileName(const std::string& folder, const std::string& baseName,
                         const std::string& extension, int tileNumber, int tileCount, bool padded);

// `path` when no file of that name exists (a folder does not count), otherwise the first of
// "stem (2).ext", "stem (3).ext", … that names no file. Looks only; creates nothing.
std::string UniqueFileName(const std::string& path);

// Starts a file of `width` x `height` pixels in the format that `extension` selects (JPEG, PNG,
// GIF, TIFF, else BMP), to be given its rows a few at a time.
std::unique_ptr<codecs::RowEncoder> StartTileEncoder(const std::string& extension, int width,
                                                     int height, codecs::OutputFile& file);

// Encodes `tile` in the format that `extension` selects (JPEG, PNG, GIF, TIFF, else BMP) into a
// new file at `path`, and returns the path written. An existing file is never replaced: if the
// name was taken since it was chosen, the next free " (k)" name is used. A file that cannot be
// completed is removed and the error thrown.
std::string SaveTileToFile(codecs::RasterView tile, const std::string& path,
                           const std::string& extension);

// A tile encoded ahead of writing: its file's bytes, or the error its encoder threw.
struct EncodedTile {
    codecs::ByteBuffer bytes;
    std::exception_ptr failure;
};

// Encodes `tile` exactly as SaveTileToFile would, into memory. Never throws; a failure is kept.
EncodedTile EncodeTile(codecs::RasterView tile, const std::string& extension);

// Writes a tile made by EncodeTile as SaveTileToFile writes it: the file is created the same
// way, and a kept encoder failure is thrown once it has been created (the file then removed).
std::string SaveEncodedTileToFile(const EncodedTile& tile, const std::string& path);

}  // namespace tessellor::split
