#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace tessellor::app {

// The twelve texts of a version block, in the block's own order.
struct TEXEVersionData {
    std::string CompanyName;
    std::string FileDescription;
    std::string FileVersion;
    std::string InternalName;
    std::string LegalCopyright;
    std::string LegalTrademarks;
    std::string OriginalFileName;
    std::string ProductName;
    std::string ProductVersion;
    std::string Comments;
    std::string PrivateBuild;
    std::string SpecialBuild;
};

class VersionInfoError : public base::Error {
public:
    using base::Error::Error;
};

// Reads the version texts of an executable file from the string table of its first
// translation. Fails when the file has no version block, the block cannot be read, or it
// has no translation table; a missing text leaves its field empty.
TEXEVersionData ReadEXEVersionData(const std::filesystem::path& executable);

// The same, from a block already in memory.
TEXEVersionData versionDataFromBlock(const std::vector<std::uint8_t>& block,
                                     const std::string& source);

// The numeric file version of an executable ("most significant" double word: major << 16 |
// minor). Fails as ReadEXEVersionData does when there is no well-formed block.
std::uint32_t readFileVersionMS(const std::filesystem::path& executable);

}  // namespace tessellor::app
