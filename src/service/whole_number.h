#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessellor::service {

// A whole number as the settings store and the version test read it: leading spaces, an
// optional sign, then decimal digits, or hexadecimal digits after "$" or "0x". Nothing may
// follow. Decimal values must fit a signed 32-bit integer; hexadecimal ones fill 32 bits, so
// "$FFFFFFFF" is -1.
std::optional<std::int32_t> parseWholeNumber(std::string_view text);

}  // namespace tessellor::service
