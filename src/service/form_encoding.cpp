#include "service/form_encoding.h"

namespace tessellor::service {

namespace {

bool keptAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string encodeFormComponent(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptAsIs(c)) {
            encoded += ch;
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

std::string encodeFormBody(const std::vector<std::string>& fields) {
    std::string body;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& entry = fields[i];
        if (i > 0)
            body += '&';
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            // An entry without "=" is a bare name.
            body += encodeFormComponent(entry);
            continue;
        }
        body += encodeFormComponent(entry.substr(0, equals));
        body += '=';
        body += encodeFormComponent(entry.substr(equals + 1));
    }
    return body;
}

}  // namespace tessellor::service
