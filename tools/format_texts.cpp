// Fills a text installed beside the programs (the launcher entry, the metainfo, the man page)
// with what the codec table says of the formats this build has.
// Usage: format_texts <template> <output>
//
// {{FORMAT_NAMES}}       JPEG, PNG, ... or JPEG XL
// {{MAN_EXTENSIONS}}     the --format values, as a .BR line of the man page sets them
// {{QUALITY_FORMATS}}    the formats that take a quality, as the help names them
// {{LOSSLESS_FORMATS}}   the formats whose tiles are always lossless
// {{EXACT_FORMATS}}      the formats whose tiles are lossless from an exact source
// {{DESKTOP_MEDIA_TYPES}} image/jpeg;image/png;...;
// {{METAINFO_MEDIA_TYPES}} a <mediatype> line for each
//
// A line whose only placeholders have nothing to say is left out; an unknown placeholder is an
// error.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/codec_table.h"

namespace {

using namespace tessellor::codecs;

std::map<std::string, std::string> values() {
    std::vector<std::string> extensions;
    std::string desktopTypes;
    std::string metainfoTypes;
    for (const Codec& codec : allCodecs()) {
        for (const std::string_view extension : codec.extensions) {
            extensions.emplace_back(extension.substr(1));
        }
        for (const std::string_view type : codec.mediaTypes) {
            desktopTypes += std::string(type) + ";";
            metainfoTypes += (metainfoTypes.empty() ? "" : "\n") + std::string("    <mediatype>") +
                             std::string(type) + "</mediatype>";
        }
    }
    // jpg ", " png " or " bmp: the values bold, the words between them not.
    std::string manExtensions;
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        if (i > 0) {
            manExtensions += i + 1 == extensions.size() ? " \" or \" " : " \", \" ";
        }
        manExtensions += extensions[i];
    }
    return {{"FORMAT_NAMES", formatNames()},
            {"MAN_EXTENSIONS", manExtensions},
            {"QUALITY_FORMATS", qualityFormatNames()},
            {"LOSSLESS_FORMATS", losslessFormatNames(Lossless::always)},
            {"EXACT_FORMATS", losslessFormatNames(Lossless::fromExactSource)},
            {"DESKTOP_MEDIA_TYPES", desktopTypes},
            {"METAINFO_MEDIA_TYPES", metainfoTypes}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <template> <output>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    const std::map<std::string, std::string> known = values();
    std::ostringstream out;
    for (std::string line; std::getline(in, line);) {
        bool saysSomething = true;
        for (std::size_t at = line.find("{{"); at != std::string::npos; at = line.find("{{", at)) {
            const std::size_t end = line.find("}}", at);
            const auto value = known.find(line.substr(at + 2, end - at - 2));
            if (end == std::string::npos || value == known.end()) {
                std::fprintf(stderr, "%s: unknown placeholder in %s: %s\n", argv[0], argv[1],
                             line.c_str());
                return 1;
            }
            saysSomething = !value->second.empty();
            line.replace(at, end + 2 - at, value->second);
            at += value->second.size();
        }
        if (saysSomething) {
            out << line << '\n';
        }
    }
    std::ofstream file(argv[2], std::ios::trunc);
    file << out.str();
    return file.flush() ? 0 : 1;
}
