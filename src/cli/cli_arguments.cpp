#include "cli/cli_arguments.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "codecs/codec_table.h"
#include "codecs/encoder_options.h"

namespace tessellor::cli {

const char* const kUsage =
    "Usage:\n"
    "  tessellor-split grid COLSxROWS [--equal] [--inverse] [--no-padding]\n"
    "                  [--margins L,R,T,B] [--format EXT] [--quality N] [--keep-going]\n"
    "                  [-0] --output DIR [--] SOURCE...\n"
    "  tessellor-split size WIDTHxHEIGHT [--no-padding] [--margins L,R,T,B]\n"
    "                  [--format EXT] [--quality N] [--keep-going] [-0]\n"
    "                  --output DIR [--] SOURCE...\n"
    "  tessellor-split info [-0] [--] SOURCE...\n"
    "  tessellor-split --help | --version\n"
    "\n"
    "Cuts every SOURCE picture (a file, or a folder searched with its subfolders) into\n"
    "tiles and writes them into DIR, named after the source with a running number.\n"
    "DIR itself is never searched for pictures.\n"
    "\n"
    "  grid COLSxROWS     columns x rows tiles; rounded sizes that cover the picture\n"
    "  size WIDTHxHEIGHT  tiles of this many pixels; the last column and row take the rest\n"
    "  --equal            grid tiles all of one size; leftover pixels are dropped\n"
    "  --inverse          number grid tiles from the last down to 1\n"
    "  --no-padding       no leading zeros in tile numbers\n"
    "  --margins L,R,T,B  pixels left out at the left, right, top and bottom\n"
    "  --format EXT       write tiles as jpg, jpeg, png, gif, tif, tiff, bmp, webp, heic,\n"
    "                     heif, avif or jxl\n"
    "  --quality N        JPEG, lossy WebP, HEIC and AVIF tiles at quality N, 1 (smallest)\n"
    "                     to 100 (best); 90 unless given. Other tiles ignore it\n"
    "  --output DIR       the folder for the tiles; made when missing\n"
    "  --keep-going       report a picture that fails and go on with the next; the exit\n"
    "                     status is still 1\n"
    "  -0, --null         end each path printed with NUL instead of a newline\n"
    "  --                 every argument after it is a SOURCE, even one starting with -\n"
    "\n"
    "  info               print path, width and height of every SOURCE picture, tab\n"
    "                     separated, from its header alone\n"
    "\n"
    "Prints the path of every tile written. Exit status: 0 done, 1 failed, 2 usage.\n";

namespace {

constexpr int kMaximum = 999999999;

int number(const std::string& text, int minimum, const std::string& what, int maximum = kMaximum) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < minimum || value > maximum) {
        throw UsageError(what + " must be a whole number from " + std::to_string(minimum) + " to " +
                         std::to_string(maximum) + ", not \"" + text + "\"");
    }
    return value;
}

std::pair<int, int> pairOf(const std::string& text, const std::string& what) {
    const auto x = text.find_first_of("xX");
    if (x == std::string::npos)
        throw UsageError(what + " must look like 3x4, not \"" + text + "\"");
    return {number(text.substr(0, x), 1, what), number(text.substr(x + 1), 1, what)};
}

split::Margins marginsOf(const std::string& text) {
    std::array<int, 4> values{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto comma = text.find(',', start);
        if ((i < 3) != (comma != std::string::npos)) {
            throw UsageError("--margins takes four numbers L,R,T,B, not \"" + text + "\"");
        }
        values[i] = number(text.substr(start, comma - start), 0, "A margin");
        start = comma + 1;
    }
    return {values[2], values[3], values[0], values[1]};
}

// "jpg, jpeg, png, ..." from the codec table.
std::string formatList() {
    std::string list;
    for (const codecs::Codec& codec : codecs::allCodecs()) {
        for (std::string_view extension : codec.extensions) {
            list += (list.empty() ? "" : ", ") + std::string(extension.substr(1));
        }
    }
    return list;
}

std::string extensionOf(std::string text) {
    if (!text.empty() && text.front() == '.')
        text.erase(0, 1);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!codecs::codecForExtension("." + text) || text.empty()) {
        throw UsageError("--format must be one of " + formatList() + ", not \"" + text + "\"");
    }
    return "." + text;
}

// -h or --help among the options; the value of an option is never taken for one.
bool asksForHelp(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--")
            return false;
        if (argument == "-h" || argument == "--help")
            return true;
        if (argument == "--margins" || argument == "--format" || argument == "--quality" ||
            argument == "--output")
            ++i;
    }
    return false;
}

}  // namespace

Arguments parseArguments(const std::vector<std::string>& arguments) {
    Arguments result;
    if (asksForHelp(arguments)) {
        result.help = true;
        return result;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        result.version = true;
        return result;
    }
    result.info = !arguments.empty() && arguments[0] == "info";
    if (!result.info && arguments.size() < 2)
        throw UsageError("Say grid COLSxROWS or size WIDTHxHEIGHT");
    const std::string& mode = arguments[0];
    if (!result.info && mode != "grid" && mode != "size")
        throw UsageError("Unknown mode \"" + mode + "\"; say grid or size");

    bool equal = false;
    bool inverse = false;
    std::optional<std::string> output;
    bool optionsEnded = false;
    for (std::size_t i = result.info ? 1 : 2; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const auto valueOf = [&](const std::string& option) -> std::string {
            const std::string prefix = option + "=";
            if (argument.rfind(prefix, 0) == 0)
                return argument.substr(prefix.size());
            if (i + 1 >= arguments.size())
                throw UsageError(option + " needs a value");
            return arguments[++i];
        };
        const auto is = [&](const std::string& option) {
            return argument == option || argument.rfind(option + "=", 0) == 0;
        };
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            result.sources.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-0" || argument == "--null") {
            result.nulEnded = true;
        } else if (result.info) {
            throw UsageError("Unknown option " + argument + " for info");
        } else if (argument == "--equal") {
            equal = true;
        } else if (argument == "--inverse") {
            inverse = true;
        } else if (argument == "--no-padding") {
            result.job.numberPadding = false;
        } else if (argument == "--keep-going") {
            result.keepGoing = true;
        } else if (is("--margins")) {
            result.job.margins = marginsOf(valueOf("--margins"));
        } else if (is("--format")) {
            result.job.outputExtension = extensionOf(valueOf("--format"));
        } else if (is("--quality")) {
            result.job.encoderOptions.quality =
                number(valueOf("--quality"), codecs::kMinQuality, "--quality", codecs::kMaxQuality);
        } else if (is("--output")) {
            output = valueOf("--output");
        } else {
            throw UsageError("Unknown option " + argument);
        }
    }
    if (result.info) {
        if (result.sources.empty())
            throw UsageError("Name at least one SOURCE picture or folder");
        return result;
    }

    if (mode == "grid") {
        const auto [columns, rows] = pairOf(arguments[1], "The grid");
        result.job.layout = split::GridSettings{columns, rows, equal, inverse};
    } else {
        if (equal || inverse)
            throw UsageError("--equal and --inverse apply to grid only");
        const auto [width, height] = pairOf(arguments[1], "The tile size");
        result.job.layout = split::DimensionSettings{width, height};
    }
    if (!output || output->empty())
        throw UsageError("Say where the tiles go with --output DIR");
    if (result.sources.empty())
        throw UsageError("Name at least one SOURCE picture or folder");
    result.job.folder = *output;
    return result;
}

}  // namespace tessellor::cli
