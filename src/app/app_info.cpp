#include "app/app_info.h"

#include <algorithm>

#include "base/ascii.h"

namespace tessellor::app {

std::string formatAppVersion(std::uint32_t fileVersionMS) {
    return std::to_string(fileVersionMS >> 16) + "." + std::to_string(fileVersionMS & 0xFFFF);
}

std::string helpSlug(const std::string& product) {
    std::string slug = base::lowerAscii(product);
    std::replace(slug.begin(), slug.end(), ' ', '-');
    return slug;
}

std::string helpAddress(const std::string& host, const std::string& product) {
    return "http://" + host + "/help/" + helpSlug(product) + "/";
}

}  // namespace tessellor::app
