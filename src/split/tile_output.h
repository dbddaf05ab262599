#pragma once

#include <string>

#include "codecs/encoder_options.h"
#include "codecs/output_file.h"
#include "codecs/raster.h"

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

// folder + separator + `name`, the folder used as given.
std::string inFolder(const std::string& folder, const std::string& name);

// Whether a file (a folder does not count) holds the name `path`.
bool nameTaken(const std::string& path);

// `path` when no file of that name exists (a folder does not count), otherwise the first of
// "stem (2).ext", "stem (3).ext", … that names no file. Looks only; creates nothing.
std::string UniqueFileName(const std::string& path);

// Throws "Cannot create file "<path>". Is a directory" when `path` names a folder: the first
// thing writing a tile there would meet.
void refuseFolder(const std::string& path);

// The name after `path` among its " (k)" names: "a (2).png" after "a.png", "a (4).png" after
// "a (3).png".
std::string followingName(const std::string& path);
// The first of the names following `path` that names no file. Looks only.
std::string freeNameAfter(std::string path);

// Gives the unnamed `file` the name `path`, or, if that name is taken, the next free numbered
// name, and returns it. A path that already ends in " (k)" continues from k + 1. An existing
// file is never replaced.
std::string linkUnderFreeName(codecs::OutputFile& file, const std::string& path);

// Encodes `tile` in the format that `extension` selects (as codecs::tileCodecFor does, for a
// name of no known format too) into a new file at `path`, and returns the path written. The file
// appears only whole, under `path` or, if that name was taken since it was chosen, the next free "
// (k)" name.
std::string SaveTileToFile(codecs::RasterView tile, const std::string& path,
                           const std::string& extension,
                           const codecs::EncoderOptions& options = {});

}  // namespace tessellor::split
