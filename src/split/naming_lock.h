#pragma once

#include <functional>
#include <string>

#include "split/tile_manifest.h"

namespace tessellor::split {

// Held while a picture's tiles take their names (or are taken back). Processes naming into one
// folder, or listing into one manifest, take turns: none finds half of another's picture, and
// none lists a tile another has just listed. Where the filesystem has no locks, naming goes on
// without.
class NamingLock {
public:
    // Waits for the folder, then the manifest (whose new lines the caller then reads); `cancelled`
    // is asked while waiting, and true throws SplitCancelled.
    NamingLock(const std::string& folder, TileManifest* manifest,
               const std::function<bool()>& cancelled);
    NamingLock(const NamingLock&) = delete;
    NamingLock& operator=(const NamingLock&) = delete;
    ~NamingLock();

private:
    int m_folder = -1;
    int m_manifest = -1;  // the manifest's own descriptor, locked, not owned
};

}  // namespace tessellor::split
