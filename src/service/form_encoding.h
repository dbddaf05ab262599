#pragma once

#include <string>
#include <vector>

namespace tessellor::service {

// One name or value of a form body: A-Z, a-z, 0-9 and "*-._" stay, a space becomes "+", every
// other byte of the UTF-8 text becomes "%" and two upper-case hexadecimal digits.
std::string encodeFormComponent(const std::string& text);

// The application/x-www-form-urlencoded body of "name=value" entries: each entry is split at
// its first "=", both sides encoded, and the entries joined with "&" in list order.
std::string encodeFormBody(const std::vector<std::string>& fields);

}  // namespace tessellor::service
