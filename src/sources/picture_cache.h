#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "codecs/raster.h"

namespace tessellor::sources {

// Keeps the last picture decoded, so that a redraw that only changes the grid needs no decode.
// It is known by its path, size and modification time: a file that changed or vanished since
// is decoded again, and fails as it would without the cache.
class PictureCache {
public:
    using Decode = std::function<codecs::Raster()>;

    // The kept picture when it is that of `file` as the file is now, else null.
    codecs::Raster* find(const std::filesystem::path& file);
    // Drops the kept picture, decodes `file` with `decode` and keeps the result. What `decode`
    // throws goes to the caller, and nothing is kept then.
    codecs::Raster& load(const std::filesystem::path& file, const Decode& decode);
    // find(), or load() when that finds nothing.
    codecs::Raster& get(const std::filesystem::path& file, const Decode& decode) {
        codecs::Raster* kept = find(file);
        return kept ? *kept : load(file, decode);
    }
    void clear() { m_entry.reset(); }

private:
    struct Key {
        std::filesystem::path path;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        Key key;
        codecs::Raster picture;
    };

    static std::optional<Key> keyOf(const std::filesystem::path& file);

    std::optional<Entry> m_entry;
};

}  // namespace tessellor::sources
