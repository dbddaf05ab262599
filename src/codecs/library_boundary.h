#pragma once

#include <cerrno>
#include <csetjmp>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

// How our code leaves a C library on error. No exception crosses the library's frames: a
// callback of ours keeps what it throws in a CallbackFailure and tells the library to stop in the
// library's own way (an error code, or for libjpeg and libpng a longjmp back to runGuarded); the
// call that entered the library throws once the library has returned.
namespace tessellor::codecs {

class CallbackFailure {
public:
    // Runs `body`, keeping what it throws. False when it threw, or when an earlier body did:
    // after a failure nothing more is done.
    template <typename Body>
    bool keep(Body&& body) noexcept {
        if (m_failure) {
            return false;
        }
        try {
            std::forward<Body>(body)();
            return true;
        } catch (...) {
            m_failure = std::current_exception();
            return false;
        }
    }

    explicit operator bool() const noexcept { return m_failure != nullptr; }

    // Throws what a callback threw, if one did.
    void rethrowIfAny() const {
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
    }

private:
    std::exception_ptr m_failure;
};

// Runs `calls`, which call into a library that leaves by longjmp to `jump` on error; returns
// false when it did. The longjmp passes over `calls`, which may therefore hold no object with a
// destructor.
template <typename Calls>
bool runGuarded(std::jmp_buf& jump, Calls& calls) {
    if (setjmp(jump) != 0) {
        return false;
    }
    calls();
    return true;
}

// Memory that ran out, however a library says so (libjpeg's JERR_OUT_OF_MEMORY, libheif's
// memory errors, libwebp's VP8_STATUS_OUT_OF_MEMORY, a thread or mapping the system refused), is
// thrown as std::bad_alloc, never as damage: the caller then tells of memory ("not enough memory
// to load it", "Not enough memory to cut").
[[noreturn]] inline void throwOutOfMemory() {
    throw std::bad_alloc();
}

// Whether an errno from making something (memory, a thread, a mapping) means the system had no
// memory for it: ENOMEM, or EAGAIN ("Resource temporarily unavailable") from a thread whose
// stack could not be mapped.
inline bool meansOutOfMemory(int error) {
    return error == ENOMEM || error == EAGAIN;
}

// Runs `body`, telling a std::system_error that means the system had no memory (std::thread
// throws one when it cannot start) as memory that ran out.
template <typename Body>
decltype(auto) withRefusalsAsMemory(Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const std::system_error& error) {
        if (error.code().category() == std::generic_category() ||
            error.code().category() == std::system_category()) {
            if (meansOutOfMemory(error.code().value())) {
                throwOutOfMemory();
            }
        }
        throw;
    }
}

}  // namespace tessellor::codecs
