#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tessellor::testing {

// Writes a minimal 64-bit little-endian ELF file holding the given named sections.
void writeElfFile(const std::filesystem::path& path,
                  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& sections);

}  // namespace tessellor::testing
