#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tessellor::service {

// The maker's web service addresses: host and path, without a scheme.
std::string CheckServiceAddress();     // host + "/php/check2.php"
std::string feedbackServiceAddress();  // host + "/php/feedback.php"

// The maker's web site, opened when no download address is known.
std::string makerSiteAddress();  // "http://" + host + "/"

// https:// + address first, then http:// + address once when that throws; rethrows the second
// failure.
std::string postWithFallback(const std::string& address, const std::vector<std::string>& fields,
                             int connectTimeoutMs, int responseTimeoutMs);

// The same over any poster with PostForm's shape. `onHttpsFailure`, when set, hears the first
// attempt's error message before the second attempt starts.
using PostFunction =
    std::function<std::string(const std::string& url, const std::vector<std::string>& fields,
                              int connectTimeoutMs, int responseTimeoutMs)>;
std::string postWithFallback(const std::string& address, const std::vector<std::string>& fields,
                             int connectTimeoutMs, int responseTimeoutMs, const PostFunction& post,
                             const std::function<void(const std::string& message)>& onHttpsFailure);

}  // namespace tessellor::service
