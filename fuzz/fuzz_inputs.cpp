#include "fuzz_inputs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <vector>

#include "app/versioninfo.h"
#include "base/error.h"
#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "platform/version_resource.h"
#include "service/form_encoding.h"
#include "service/reply_reading.h"
#include "service/whole_number.h"

namespace tessellor::fuzz {

namespace fs = std::filesystem;

namespace {

// One scratch folder per process, in memory where the system offers it, removed at exit.
const fs::path& scratchFolder() {
    static const fs::path folder = [] {
        const fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path path = base / ("tessellor-fuzz-" + std::to_string(getpid()));
        fs::create_directories(path);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratchFolder(), ec);
        });
        return path;
    }();
    return folder;
}

fs::path writeScratch(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const fs::path file = scratchFolder() / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
        std::abort();  // the harness, not the parser, failed
    }
    return file;
}

}  // namespace

void pictureInput(const std::string& extension, const std::uint8_t* data, std::size_t size) {
    // Damaged sizes must not make every input allocate much; the limit still lets a real
    // decode of two thousand pixels a side through.
    codecs::setPictureMemoryLimitForTesting(16u << 20);
    const std::span<const std::uint8_t> bytes(data, size);
    const fs::path name = "input." + extension;
    try {
        codecs::readPictureSize(bytes, name);
    } catch (const base::Error&) {
    }
    try {
        codecs::decodePicture(bytes, name);
    } catch (const base::Error&) {
    }
    // Again a few rows at a time, as a split reads it.
    try {
        // In the picture's own format, as tiles that keep it read it.
        const std::unique_ptr<codecs::PictureRows> rows = codecs::openPictureRows(bytes, name);
        const std::size_t stride =
            static_cast<std::size_t>(rows->width()) * rows->format().bytesPerPixel();
        std::vector<std::uint8_t> band(stride * 5);
        for (int y = 0, n = 1; y < rows->height(); y += n, n = n % 5 + 1) {
            n = std::min(n, rows->height() - y);
            rows->read(band.data(), stride, n);
        }
    } catch (const base::Error&) {
    }
}

void versionBlockInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> block(data, data + size);
    platform::queryFixedFileVersion(block);
    for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo",
                             "\\StringFileInfo\\040904E4\\CompanyName"}) {
        if (const auto value = platform::queryVersionValue(block, path)) {
            platform::versionValueText(*value);
        }
    }
    try {
        app::versionDataFromBlock(block, "fuzz");
    } catch (const app::VersionInfoError&) {
    }

    static const std::vector<std::uint8_t> wellFormed = [] {
        platform::VersionBlockContent content;
        content.stringTables.push_back({"040904E4", {{"CompanyName", "Maker"}, {"Ä", "ü"}}});
        content.translations.push_back({0x0409, 0x04E4});
        return platform::buildVersionBlock(content);
    }();
    const std::string path(reinterpret_cast<const char*>(data), size);
    if (const auto value = platform::queryVersionValue(wellFormed, path)) {
        platform::versionValueText(*value);
    }

    if (path.rfind("\177ELF", 0) == 0) {
        const fs::path file = writeScratch("executable", data, size);
        try {
            const std::vector<std::uint8_t> embedded = platform::readVersionBlockFromFile(file);
            if (!embedded.empty()) {
                app::versionDataFromBlock(embedded, "fuzz");
            }
        } catch (const base::Error&) {
        }
    }
}

void replyInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = service::splitReplyLines(reply);
    const std::string tag = lines.empty() ? std::string() : lines.front();
    for (const std::string& line : lines) {
        for (const char* name : {"version", "url", "result", "important"}) {
            service::ReplyTag(line, name);
        }
        const std::string value = service::ReplyTag(line, tag);
        std::string digits;
        for (const char c : value) {
            if (c != '.') {
                digits += c;
            }
        }
        service::parseWholeNumber(digits);
        service::parseWholeNumber(line);
    }
}

void formInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string encoded = service::encodeFormComponent(text);
    const auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        std::abort();  // only upper-case hexadecimal digits follow "%"
    };
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%' && i + 2 < encoded.size()) {
            decoded += static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
            i += 2;
        } else if (c == '+') {
            decoded += ' ';
        } else if (c == '%' || c == '&' || c == '=') {
            std::abort();  // would be read as a separator
        } else {
            decoded += c;
        }
    }
    if (decoded != text) {
        std::abort();
    }

    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t stop = text.find('\0', start);
        fields.push_back(text.substr(start, stop == std::string::npos ? stop : stop - start));
        if (stop == std::string::npos) {
            break;
        }
        start = stop + 1;
    }
    const std::string body = service::encodeFormBody(fields);
    std::size_t separators = 0;
    for (const char c : body) {
        separators += c == '&' ? 1 : 0;
    }
    if (separators + 1 != fields.size()) {
        std::abort();
    }
}

}  // namespace tessellor::fuzz
