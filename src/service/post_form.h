#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace tessellor::service {

// The largest reply body accepted; a longer one fails like a network error.
inline constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

// Posts the form fields ("name=value" entries, in order) and returns the reply body as UTF-8 text.
// A url starting with "https://" (any case) goes by the secure transport, with certificate checks
// and the header "Connection: close"; every other url by the plain transport.
// Throws base::Error with a message describing the failure.
std::string PostForm(const std::string& url, const std::vector<std::string>& fields,
                     int connectTimeoutMs = 10000, int responseTimeoutMs = 10000);

struct PostOptions {
    int connectTimeoutMs = 10000;
    int responseTimeoutMs = 10000;
    // Certificate authorities to trust instead of the system's (tests bring their own).
    std::string caFile;
    // Set from another thread to abandon the exchange; it then fails like a network error.
    const std::atomic<bool>* cancel = nullptr;
};

// PostForm with every setting spelled out.
std::string postFormWithOptions(const std::string& url, const std::vector<std::string>& fields,
                                const PostOptions& options);

}  // namespace tessellor::service
