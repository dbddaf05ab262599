#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "sources/reduced_picture.h"

namespace tessellor::sources {

// Keeps the reduced copy of the last picture read, so that a redraw that only changes the grid
// needs no decode. It is known by its path, size and modification time: a file that changed or
// vanished since is read again, and fails as it would without the cache.
class PictureCache {
public:
    using Decode = std::function<ReducedPicture()>;

    // The kept copy when it is that of `file` as the file is now, else null.
    ReducedPicture* find(const std::filesystem::path& file);
    // Drops the kept copy, reads `file` with `decode` and keeps the result. What `decode`
    // throws goes to the caller, and nothing is kept then.
    ReducedPicture& load(const std::filesystem::path& file, const Decode& decode);
    // find(), or load() when that finds nothing.
    ReducedPicture& get(const std::filesystem::path& file, const Decode& decode) {
        ReducedPicture* kept = find(file);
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
        ReducedPicture picture;
    };

    static std::optional<Key> keyOf(const std::filesystem::path& file);

    std::optional<Entry> m_entry;
};

}  // namespace tessellor::sources
