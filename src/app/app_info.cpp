#include "app/app_info.h"

namespace tessellor::app {

std::string formatAppVersion(std::uint32_t fileVersionMS) {
    return std::to_string(fileVersionMS >> 16) + "." + std::to_string(fileVersionMS & 0xFFFF);
}

std::string helpSlug(const std::string& product) {
    std::string slug = product;
    for (char& c : slug) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c == ' ')
            c = '-';
    }
    return slug;
}

std::string helpAddress(const std::string& host, const std::string& product) {
    return "http://" + host + "/help/" + helpSlug(product) + "/";
}

}  // namespace tessellor::app
