#pragma once

#include <string>

namespace tessellor::platform {

// Conversions that replace malformed sequences with U+FFFD instead of failing.
std::u16string utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const std::u16string& text);

}  // namespace tessellor::platform
