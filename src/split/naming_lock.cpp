#include "split/naming_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "split/split_cancelled.h"

namespace tessellor::split {

namespace {

// Takes `fd`'s lock; false where the filesystem has none.
bool lock(int fd, const std::function<bool()>& cancelled) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return false;
        if (cancelled && cancelled())
            throw SplitCancelled();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

NamingLock::NamingLock(const std::string& folder, TileManifest* manifest,
                       const std::function<bool()>& cancelled) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        m_folder = fd;
        try {
            if (!lock(fd, cancelled)) {
                ::close(fd);
                m_folder = -1;
            }
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    if (manifest) {
        try {
            if (lock(manifest->descriptor(), cancelled))
                m_manifest = manifest->descriptor();
        } catch (...) {
            if (m_folder >= 0)
                ::close(m_folder);
            throw;
        }
    }
}

NamingLock::~NamingLock() {
    if (m_manifest >= 0)
        ::flock(m_manifest, LOCK_UN);
    if (m_folder >= 0)
        ::close(m_folder);  // closing lets go of its lock
}

}  // namespace tessellor::split
