/*
 * Splits paths into folder, base name and extension, builds numbered tile names, and writes an
 * encoded tile under a name no other file holds. UniqueFileName and freeNameAfter only look for a
 * free name, so another process can take it before it is used. linkUnderFreeName instead claims a
 * name by linking the finished file to it, and SaveTileToFile ends with that step.
 */
#include "tile_output.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "base/error.h"
#include "codecs/codec_table.h"
#include "codecs/output_file.h"

namespace tessellor::split {

namespace {

#ifdef _WIN32
// ":" is a separator so that in "C:a.png" the file name starts after the drive, at 2.
constexpr std::string_view kSeparators = "\\/:";
constexpr char kFolderSeparator = '\\';
#else
// "\" and ":" are ordinary characters in a file name here.
constexpr std::string_view kSeparators = "/";
constexpr char kFolderSeparator = '/';
#endif

// Where the file name of `path` starts.
std::size_t fileNameStart(const std::string& path) {
    const std::size_t separator = path.find_last_of(kSeparators);
    return separator == std::string::npos ? 0 : separator + 1;
}

// Where the extension of `path` starts; path.size() when it has none.
std::size_t extensionStart(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    // A dot before the file name belongs to a folder: in "/a.b/tile" the dot is at 2 and the name
    // starts at 5, so there is no extension.
    return dot == std::string::npos || dot < fileNameStart(path) ? path.size() : dot;
}

bool fileExists(const std::string& path) {
    struct stat st;
    // A stat that fails for whatever reason counts as no file.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string numberedName(const std::string& head, long long k, const std::string& extension) {
    return head + " (" + std::to_string(k) + ")" + extension;
}

}  // namespace

std::string BaseName(const std::string& path) {
    const std::size_t start = fileNameStart(path);
    return path.substr(start, extensionStart(path) - start);
}

std::string OutputExtension(const std::string& path) {
    return base::lowerAscii(std::string_view(path).substr(extensionStart(path)));
}

std::string NumberText(int tileNumber, int tileCount, bool padded) {
    // Digits without sign, also for the most negative number.
    const long long magnitude = tileNumber < 0 ? -static_cast<long long>(tileNumber) : tileNumber;
    std::string digits = std::to_string(magnitude);
    if (padded) {
        // The width is a minimum: 7 of 120 becomes "007", while a number longer than the count
        // keeps all its digits.
        const std::size_t width = std::to_string(tileCount).size();
        if (digits.size() < width) {
            digits.insert(0, width - digits.size(), '0');
        }
    }
    return digits;
}

std::string TileFileName(const std::string& folder, const std::string& baseName,
                         const std::string& extension, int tileNumber, int tileCount, bool padded) {
    return folder + kFolderSeparator + baseName + "-" + NumberText(tileNumber, tileCount, padded) +
           extension;
}

std::string inFolder(const std::string& folder, const std::string& name) {
    return folder + kFolderSeparator + name;
}

bool nameTaken(const std::string& path) {
    return fileExists(path);
}

// An existing suffix is not read here, unlike in followingName: when "a (2).png" is taken, the
// first candidate is "a (2) (2).png".
std::string UniqueFileName(const std::string& path) {
    if (!fileExists(path)) {
        return path;
    }
    const std::size_t dot = extensionStart(path);
    const std::string head = path.substr(0, dot);
    const std::string extension = path.substr(dot);
    for (long long k = 2;; ++k) {
        std::string candidate = numberedName(head, k, extension);
        if (!fileExists(candidate)) {
            return candidate;
        }
    }
}

// Needed beside nameTaken, which reports a folder's name as not taken. A path that stat cannot
// examine passes without an error.
void refuseFolder(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        throw base::Error("Cannot create file \"" + path + "\". " + std::strerror(EISDIR));
    }
}

std::string followingName(const std::string& path) {
    // A path that already ends in " (k)" continues from k + 1 rather than gaining a second
    // suffix.
    const std::size_t dot = extensionStart(path);
    std::string head = path.substr(0, dot);
    const std::string extension = path.substr(dot);
    long long k = 2;
    // The size test keeps back() off an empty head, as for the path ".png".
    if (head.size() > fileNameStart(path) && head.back() == ')') {
        const std::size_t open = head.rfind(" (");
        // A " (" found before the file name is part of a folder's name and is no suffix.
        if (open != std::string::npos && open >= fileNameStart(path)) {
            const char* first = head.data() + open + 2;
            const char* last = head.data() + head.size() - 1;
            long long suffix = 0;
            const auto [end, error] = std::from_chars(first, last, suffix);
            // The whole text between the brackets must be a number from 2 up without leading
            // zeros, as numberedName writes it. For "a (3).png" the suffix is 3, the head shrinks
            // to "a" and k becomes 4. Stems such as "a (1)", "a (02)" or "a (2b)" stay whole and
            // gain " (2)", as does one whose number overflows.
            if (error == std::errc() && end == last && first != last && *first != '0' &&
                suffix >= 2) {
                head.resize(open);
                k = suffix + 1;
            }
        }
    }
    return numberedName(head, k, extension);
}

std::string freeNameAfter(std::string path) {
    // The path passed in is stepped past before the first look, so it is not returned even when it
    // is free.
    do {
        path = followingName(path);
    } while (fileExists(path));
    return path;
}

std::string linkUnderFreeName(codecs::OutputFile& file, const std::string& path) {
    std::string candidate = path;
    // The attempt to link is itself the test for a free name, which leaves no gap between looking
    // and taking. Each refusal moves on from the last candidate, so the numbers keep rising.
    while (!file.linkAs(candidate)) {
        candidate = followingName(candidate);
    }
    return candidate;
}

std::string SaveTileToFile(codecs::RasterView tile, const std::string& path,
                           const std::string& extension, const codecs::EncoderOptions& options) {
    // The order matters: the file has no name while it is encoded, so an exception from the
    // encoder leaves nothing under `path`. The codec follows `extension` alone, whatever `path`
    // ends in.
    codecs::OutputFile file = codecs::OutputFile::createUnnamed(codecs::folderOf(path), path);
    codecs::encodeWhole(*codecs::tileCodecFor(extension).startEncoder(
                            {tile.width, tile.height, tile.format}, file, options),
                        tile);
    return linkUnderFreeName(file, path);
}

}  // namespace tessellor::split
