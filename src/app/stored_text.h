#pragma once

#include <optional>
#include <string>

#include "service/whole_number.h"

namespace tessellor::app {

// How the window's choices read and write their stored text.

// A whole number within [minimum, maximum]; nothing for any other text.
inline std::optional<int> numberWithin(const std::string& text, int minimum, int maximum) {
    const std::optional<int> value = service::parseWholeNumber(text);
    if (!value || *value < minimum || *value > maximum)
        return std::nullopt;
    return value;
}

// Flags are stored as the update check stores ShowUpdate: "1" or "0".
inline std::optional<bool> flagOf(const std::string& text) {
    if (text == "1" || text == "0")
        return text == "1";
    return std::nullopt;
}

inline std::string flagText(bool on) {
    return on ? "1" : "0";
}

}  // namespace tessellor::app
