#pragma once

#include <string_view>

namespace tessellor::dialogs {

// Whether the whole text is an e-mail address the service accepts (case-sensitive, ASCII
// letters only). The pattern is compiled once, on first use.
bool isValidEmailAddress(std::string_view address);

}  // namespace tessellor::dialogs
