#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codecs/codec_table.h"

// Expected lists are written out whole; a build that leaves formats out has them cut to the
// formats it has, as the codec table is.
namespace tessellor::testing {

// Whether this build reads and writes files with `extension` (".webp").
inline bool builtFormat(std::string_view extension) {
    return codecs::codecForExtension(extension) != nullptr;
}

// Whether this build reads and writes the format `file`'s extension names, in any letter case.
inline bool builtFormatOf(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return builtFormat(extension);
}

// The items whose format, named by an extension, this build has; an item with no extension is
// no format's and always kept.
template <typename List>
List ofBuiltFormats(
    std::initializer_list<std::pair<std::string_view, typename List::value_type>> items) {
    List kept;
    for (const auto& [extension, item] : items) {
        if (extension.empty() || builtFormat(extension)) {
            kept.push_back(item);
        }
    }
    return kept;
}

// The extension tiles of each format of this build are given (".jpg"), in the table's order.
inline std::vector<std::string> everyTileExtension() {
    std::vector<std::string> extensions;
    for (const codecs::Codec& codec : codecs::allCodecs()) {
        extensions.emplace_back(*codec.extensions.begin());
    }
    return extensions;
}

}  // namespace tessellor::testing

// Skips a test of a file whose format this build leaves out.
#define TESSELLOR_SKIP_UNLESS_BUILT(file)            \
    if (::tessellor::testing::builtFormatOf(file)) { \
    } else                                           \
        GTEST_SKIP() << "built without the format of " << std::filesystem::path(file)
