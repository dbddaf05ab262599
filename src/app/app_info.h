#pragma once

#include <cstdint>
#include <string>

namespace tessellor::app {

inline constexpr const char* kApplicationTitle = "Tessellor";
inline constexpr const char* kMutexName = "QUORBEL_Tessellor";

// "major.minor" from the most significant double word of a file version.
std::string formatAppVersion(std::uint32_t fileVersionMS);

// The product name as it appears in the help address: A-Z lowered, blanks as "-".
std::string helpSlug(const std::string& product);

std::string helpAddress(const std::string& host, const std::string& product);

}  // namespace tessellor::app
