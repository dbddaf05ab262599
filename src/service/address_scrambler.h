#pragma once

#include <string>

namespace tessellor::service {

// Keeps the stored download address from reading as plain text: the UTF-8 bytes are XORed
// with a key stream and written as two upper-case hexadecimal digits per byte.
std::string obscureAddress(const std::string& address);

// The reverse of obscureAddress; empty text when `stored` does not decode to UTF-8 text.
std::string revealAddress(const std::string& stored);

}  // namespace tessellor::service
