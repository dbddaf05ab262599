#include "sources/picture_cache.h"

#include <system_error>
#include <utility>

namespace tessellor::sources {

std::optional<PictureCache::Key> PictureCache::keyOf(const std::filesystem::path& file) {
    std::error_code error;
    Key key{file, std::filesystem::file_size(file, error), {}};
    if (error)
        return std::nullopt;
    key.modified = std::filesystem::last_write_time(file, error);
    if (error)
        return std::nullopt;
    return key;
}

ReducedPicture* PictureCache::find(const std::filesystem::path& file) {
    if (!m_entry)
        return nullptr;
    const std::optional<Key> key = keyOf(file);
    return key && m_entry->key == *key ? &m_entry->picture : nullptr;
}

ReducedPicture& PictureCache::load(const std::filesystem::path& file, const Decode& decode) {
    m_entry.reset();  // the old copy goes before the new one is made
    const std::optional<Key> key = keyOf(file);
    ReducedPicture picture = decode();
    // Without a key (the file could not be looked at) the entry never matches, so such a file
    // is decoded every time.
    m_entry.emplace(Entry{key.value_or(Key{}), std::move(picture)});
    return m_entry->picture;
}

}  // namespace tessellor::sources
