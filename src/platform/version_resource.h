#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessellor::platform {

// A version block in the standard binary layout (VS_VERSIONINFO: fixed file info,
// StringFileInfo with one string table per translation, VarFileInfo\Translation).

struct FixedFileVersion {
    std::uint32_t fileVersionMS = 0;  // major << 16 | minor
    std::uint32_t fileVersionLS = 0;  // build << 16 | revision
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
};

struct VersionStringTable {
    std::string key;  // eight hex digits: language then code page, e.g. "040904E4"
    std::vector<std::pair<std::string, std::string>> strings;  // UTF-8 key, value
};

struct VersionBlockContent {
    FixedFileVersion fixed;
    std::vector<VersionStringTable> stringTables;
    // (language, code page) pairs; none means the block has no VarFileInfo at all.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
};

// Serialises the content into the binary layout.
std::vector<std::uint8_t> buildVersionBlock(const VersionBlockContent& content);

// Name of the ELF section that carries an executable's version block.
inline constexpr const char* kVersionSectionName = ".tessellor_version";

// The version block embedded in an executable file; empty when the file has none.
// Throws Error when the file cannot be read.
std::vector<std::uint8_t> readVersionBlockFromFile(const std::filesystem::path& executable);

// The result of a query into a version block.
struct VersionValue {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;  // bytes
    bool isText = false;
};

// Looks up a backslash-separated path ("\", "\VarFileInfo\Translation",
// "\StringFileInfo\040904e4\CompanyName") the way the Windows reader does: names compare
// without regard to ASCII case, empty components are skipped. Nothing when absent or when
// the block is malformed along the way.
std::optional<VersionValue> queryVersionValue(const std::vector<std::uint8_t>& block,
                                              const std::string& subBlock);

// A text value as UTF-8, up to its terminating zero.
std::string versionValueText(const VersionValue& value);

// The fixed file info at "\", when present and well-formed.
std::optional<FixedFileVersion> queryFixedFileVersion(const std::vector<std::uint8_t>& block);

}  // namespace tessellor::platform
