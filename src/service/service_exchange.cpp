#include "service/service_exchange.h"

#include <exception>

#include "service/post_form.h"

#ifndef TESSELLOR_MAKER_HOST
#define TESSELLOR_MAKER_HOST "www.quorbel.com"
#endif

namespace tessellor::service {

std::string CheckServiceAddress() {
    return std::string(TESSELLOR_MAKER_HOST) + "/php/check2.php";
}

std::string feedbackServiceAddress() {
    return std::string(TESSELLOR_MAKER_HOST) + "/php/feedback.php";
}

std::string makerSiteAddress() {
    return "http://" + std::string(TESSELLOR_MAKER_HOST) + "/";
}

std::string postWithFallback(const std::string& address, const std::vector<std::string>& fields,
                             int connectTimeoutMs, int responseTimeoutMs) {
    return postWithFallback(
        address, fields, connectTimeoutMs, responseTimeoutMs,
        [](const std::string& url, const std::vector<std::string>& entries, int connectMs,
           int responseMs) { return PostForm(url, entries, connectMs, responseMs); },
        {});
}

std::string postWithFallback(
    const std::string& address, const std::vector<std::string>& fields, int connectTimeoutMs,
    int responseTimeoutMs, const PostFunction& post,
    const std::function<void(const std::string& message)>& onHttpsFailure) {
    try {
        return post("https://" + address, fields, connectTimeoutMs, responseTimeoutMs);
    } catch (const std::exception& error) {
        if (onHttpsFailure)
            onHttpsFailure(error.what());
    }
    return post("http://" + address, fields, connectTimeoutMs, responseTimeoutMs);
}

}  // namespace tessellor::service
