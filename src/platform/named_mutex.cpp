#include "platform/named_mutex.h"

#include <fcntl.h>
#include <semaphore.h>

namespace tessellor::platform {

NamedMutex::NamedMutex(const std::string& name) {
    // Not initially owned: the count starts at 1. Left in place at exit, as another copy
    // may still hold it.
    sem_t* semaphore = sem_open(("/" + name).c_str(), O_CREAT, 0600, 1);
    if (semaphore != SEM_FAILED)
        m_handle = semaphore;
}

NamedMutex::~NamedMutex() {
    if (m_handle)
        sem_close(static_cast<sem_t*>(m_handle));
}

}  // namespace tessellor::platform
