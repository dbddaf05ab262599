/*
 * Turns an executable's version resource into named texts or a single number. Both functions that
 * take a path fetch the block through readBlock(), which throws on an empty one, so what follows
 * has bytes to query. The texts sit in a string table whose name is built from the first
 * translation entry, while the numeric version comes from the fixed part and needs no translation.
 */
#include "app/versioninfo.h"

#include <array>
#include <cstdio>
#include <utility>

#include "base/byte_order.h"
#include "platform/version_resource.h"

namespace tessellor::app {

namespace {

using platform::queryVersionValue;

std::vector<std::uint8_t> readBlock(const std::filesystem::path& executable) {
    std::vector<std::uint8_t> block = platform::readVersionBlockFromFile(executable);
    if (block.empty()) {
        throw VersionInfoError("The file \"" + executable.string() +
                               "\" carries no version information.");
    }
    return block;
}

}  // namespace

TEXEVersionData versionDataFromBlock(const std::vector<std::uint8_t>& block,
                                     const std::string& source) {
    const auto translation = queryVersionValue(block, "\\VarFileInfo\\Translation\\");
    // The two 16-bit reads below need four bytes; further translation entries are not looked at.
    if (!translation || translation->size < 4) {
        throw VersionInfoError("The version information of \"" + source +
                               "\" has no translation table.");
    }
    const unsigned language = base::le16(translation->data);
    const unsigned codePage = base::le16(translation->data + 2);
    // Room for eight hex digits and the terminating null: language 0x0409 with code page 0x04b0
    // gives "040904b0".
    char key[9];
    std::snprintf(key, sizeof key, "%.4x%.4x", language, codePage);
    const std::string tablePath = std::string("\\StringFileInfo\\") + key;

    TEXEVersionData data;
    // Each name brings its own leading backslash, since it is appended straight to tablePath. The
    // pointers aim into data, so data has to be declared before this table.
    const std::array<std::pair<const char*, std::string*>, 12> fields{{
        {"\\CompanyName", &data.CompanyName},
        {"\\FileDescription", &data.FileDescription},
        {"\\FileVersion", &data.FileVersion},
        {"\\InternalName", &data.InternalName},
        {"\\LegalCopyright", &data.LegalCopyright},
        {"\\LegalTrademarks", &data.LegalTrademarks},
        {"\\OriginalFileName", &data.OriginalFileName},
        {"\\ProductName", &data.ProductName},
        {"\\ProductVersion", &data.ProductVersion},
        {"\\Comments", &data.Comments},
        {"\\PrivateBuild", &data.PrivateBuild},
        {"\\SpecialBuild", &data.SpecialBuild},
    }};
    for (const auto& [field, target] : fields) {
        if (const auto value = queryVersionValue(block, tablePath + field)) {
            *target = platform::versionValueText(*value);
        }
    }
    return data;
}

TEXEVersionData ReadEXEVersionData(const std::filesystem::path& executable) {
    return versionDataFromBlock(readBlock(executable), executable.string());
}

std::uint32_t readFileVersionMS(const std::filesystem::path& executable) {
    const auto fixed = platform::queryFixedFileVersion(readBlock(executable));
    if (!fixed) {
        throw VersionInfoError("The version information of \"" + executable.string() +
                               "\" cannot be read.");
    }
    // Version 2.5 comes back as 0x00020005, so plain integer comparison orders versions by major,
    // then minor.
    return fixed->fileVersionMS;
}

}  // namespace tessellor::app
