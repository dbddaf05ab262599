#pragma once

#include <string>

namespace tessellor::platform {

// A system-wide named object that marks a running copy of the program (a POSIX named
// semaphore). Creating it never fails the caller: a name that already exists is simply
// opened, and an error leaves the object empty.
class NamedMutex {
public:
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();

    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool isOpen() const { return m_handle != nullptr; }

private:
    void* m_handle = nullptr;
};

}  // namespace tessellor::platform
