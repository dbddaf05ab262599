/*
 * Turns the command line of tessellor-split into the Arguments that main works from, and builds
 * the text of --help. parseArguments settles help and --version first, then the mode, then
 * collects the options in one pass, and only after that pass checks which of them fit the mode and
 * builds the layout or the paper. The small readers before it turn one option's text into a value
 * or throw a UsageError quoting that text, so a command line is either read whole or refused.
 * checkTileSize runs near the end because it needs the finished job. Format names, the quality
 * range and the largest tile side are asked of the codecs, not written down here.
 */
#include "cli/cli_arguments.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <sstream>

#include "base/ascii.h"
#include "codecs/codec_table.h"
#include "split/paper_layout.h"
#include "split/tile_name.h"
#include "split/tile_readout.h"

namespace tessellor::cli {

namespace {

// Everything of the usage but the two lines taken from the codec table.
constexpr const char* kUsageBeforeFormats =
    "Usage:\n"
    "  tessellor-split grid COLSxROWS [--equal] [--inverse] [--crop-to W:H]\n"
    "                  [--no-padding] [--margins L,R,T,B] [--overlap N [--both-sides]]\n"
    "                  [--snap-blocks]\n"
    "                  [--name PATTERN] [--manifest FILE] [--format EXT] [--quality N]\n"
    "                  [--plain] [--no-orient] [--existing rename|skip] [--keep-going]\n"
    "                  [-0] --output DIR [--] SOURCE...\n"
    "  tessellor-split size WIDTHxHEIGHT [--edges keep|pad|drop] [--no-padding]\n"
    "                  [--margins L,R,T,B] [--overlap N [--both-sides]] [--snap-blocks]\n"
    "                  [--name PATTERN] [--manifest FILE] [--format EXT] [--quality N]\n"
    "                  [--plain] [--no-orient] [--existing rename|skip] [--keep-going]\n"
    "                  [-0] --output DIR [--] SOURCE...\n"
    "  tessellor-split paper SIZE (--across N | --dpi N) [--landscape] [--glue MM]\n"
    "                  [--no-padding] [--margins L,R,T,B] [--name PATTERN]\n"
    "                  [--manifest FILE] [--format EXT] [--quality N] [--plain]\n"
    "                  [--no-orient] [--existing rename|skip] [--keep-going] [-0]\n"
    "                  --output DIR [--] SOURCE...\n"
    "  tessellor-split info [--no-orient] [-0] [--] SOURCE...\n"
    "  tessellor-split --help | --version\n"
    "\n"
    "Cuts every SOURCE picture (a file, or a folder searched with its subfolders) into\n"
    "tiles and writes them into DIR, named after the source with a running number.\n"
    "DIR itself is never searched for pictures.\n"
    "\n"
    "  grid COLSxROWS     columns x rows tiles; rounded sizes that cover the picture\n"
    "  size WIDTHxHEIGHT  tiles of this many pixels; the last column and row take the rest\n"
    "  paper SIZE         a poster: one tile per sheet of A4, A3, Letter, Legal or WxH\n"
    "                     millimetres; the last sheets are padded with white\n"
    "  --across N         N sheets side by side; the rows follow from the picture\n"
    "  --dpi N            print at N dots per inch instead; as many sheets as that takes\n"
    "  --landscape        sheets turned on their side\n"
    "  --glue MM          each sheet runs MM millimetres under its neighbours to the right\n"
    "                     and below, to glue them on; 0 unless given\n"
    "  --equal            grid tiles all of one size; leftover pixels are dropped\n"
    "  --inverse          number grid tiles from the last down to 1\n"
    "  --no-padding       no leading zeros in tile numbers\n"
    "  --margins L,R,T,B  pixels left out at the left, right, top and bottom\n"
    "  --overlap N        each tile reaches N pixels into its right and lower neighbours\n"
    "  --both-sides       ... and into its left and upper ones too\n"
    "  --snap-blocks      move every line between tiles to the nearest boundary of a JPEG\n"
    "                     source's blocks, so that its JPEG tiles are cut without loss;\n"
    "                     tiles may then differ in size by up to one block (16 pixels)\n"
    "  --edges HOW        size only: the last column and row kept smaller (keep), padded\n"
    "                     to the full tile size with white (pad), or left out (drop)\n"
    "  --crop-to W:H      grid only: first crop the picture, centred, to the largest area\n"
    "                     whose tiles are W:H (1:1, 3:4 or 4:5)\n"
    "  --name PATTERN     tile names from {base}, {n}, {row}, {col}, {x}, {y}, {ext};\n"
    "                     {base}-{n} unless given; the extension follows unless {ext} is in it\n"
    "  --manifest FILE    list every tile written in the CSV file FILE (source, tile, x, y,\n"
    "                     width, height, row, column); FILE must not exist yet, unless\n"
    "                     --existing skip: then it is continued, each tile listed once\n";
// The second half of the fixed text; usage() puts the --format and --quality lines between the two
// halves, so their order in the help is decided there.
constexpr const char* kUsageAfterFormats =
    "  --plain            24-bit RGB tiles over white that carry nothing else; otherwise\n"
    "                     tiles keep the source's transparency, 16-bit depth, greyness,\n"
    "                     colour profile and resolution where their format holds them\n"
    "  --no-orient        cut the pixels as stored; otherwise a picture is turned upright\n"
    "                     as its orientation tag says, and its tiles carry no such tag\n"
    "  --output DIR       the folder for the tiles; made when missing\n"
    "  --existing HOW     a tile whose name a file already holds goes under the next free\n"
    "                     \"name (2)\" (rename), or is left out, the file kept as it is\n"
    "                     (skip): run a stopped job again with skip and it writes only the\n"
    "                     tiles it had not written; rename unless given\n"
    "  --keep-going       report a picture that fails and go on with the next; the exit\n"
    "                     status is still 1\n"
    "  -0, --null         end each path printed with NUL instead of a newline\n"
    "  --                 every argument after it is a SOURCE, even one starting with -\n"
    "\n"
    "  info               print path, width and height of every SOURCE picture, tab\n"
    "                     separated, from its header alone; upright unless --no-orient;\n"
    "                     then the format it is read as, when its name says another\n"
    "\n"
    "Prints the path of every tile written once all of its picture's tiles have their\n"
    "names: a picture keeps all of its tiles or, when anything stops it, none. Exit\n"
    "status: 0 done, 1 failed, 2 usage, 130 or 143 stopped by SIGINT or SIGTERM.\n";

// An option's lines of the usage: its name, then `text` wrapped at word ends under itself.
std::string optionLines(const std::string& name, const std::string& text) {
    // The column where descriptions start in the fixed text too: "  --margins L,R,T,B" is 19
    // characters and two spaces follow. Changing it here alone would put the generated lines out
    // of step with the rest.
    constexpr std::size_t kTextColumn = 21;
    constexpr std::size_t kWidth = 86;
    std::string lines = "  " + name;
    // Pads the name up to the text column, or by one space when the name already reaches it: "
    // --format EXT" has 14 characters and gets 7 spaces.
    lines.resize(std::max(kTextColumn, lines.size() + 1), ' ');
    std::size_t lineStart = 0;
    bool first = true;
    std::istringstream words(text);
    for (std::string word; words >> word; first = false) {
        // The 1 is the space before the word. On a line of 80 characters a word of 5 still fits
        // (80 + 1 + 5 = 86), while one of 6 starts a new line. Words are not split, so one wider
        // than the text area overruns the width.
        if (!first && lines.size() - lineStart + 1 + word.size() <= kWidth) {
            lines += ' ';
        } else if (!first) {
            // Taken before the newline is appended: size() will be the newline's index, so the new
            // line begins one further. The indent then counts towards the width like any other
            // text.
            lineStart = lines.size() + 1;
            lines += "\n" + std::string(kTextColumn, ' ');
        }
        lines += word;
    }
    return lines + "\n";
}

// Nine digits fit a 32-bit int, and so does the sum of two such values.
constexpr int kMaximum = 999999999;

// Reads a decimal number that must fill the whole text and lie from minimum to maximum, both
// included. from_chars skips no spaces and takes no plus sign, so " 5" and "+5" are refused;
// "12px" fails because reading stops at the p, and a number too large for int comes back as an
// error instead of wrapping.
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

// Splits at the first x of either case and reads both sides as numbers of at least 1. "3X4" gives
// 3 and 4; "3x4x5" fails because "4x5" is not a number, and "x4" because its left side is empty.
std::pair<int, int> pairOf(const std::string& text, const std::string& what) {
    const auto x = text.find_first_of("xX");
    if (x == std::string::npos)
        throw UsageError(what + " must look like 3x4, not \"" + text + "\"");
    return {number(text.substr(0, x), 1, what), number(text.substr(x + 1), 1, what)};
}

// Reads exactly four numbers of at least 0, separated by commas and without spaces.
split::Margins marginsOf(const std::string& text) {
    std::array<int, 4> values{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto comma = text.find(',', start);
        // The first three numbers must be followed by a comma and the fourth must not: "1,2,3"
        // fails at i = 2, where the comma is missing, and "1,2,3,4,5" at i = 3, where there is one
        // too many.
        if ((i < 3) != (comma != std::string::npos)) {
            throw UsageError("--margins takes four numbers L,R,T,B, not \"" + text + "\"");
        }
        // For the last number comma is npos, and substr cuts the huge count down to what is left
        // of the text. The next line then wraps start round to 0, which does no harm because the
        // loop ends there.
        values[i] = number(text.substr(start, comma - start), 0, "A margin");
        start = comma + 1;
    }
    // The option gives left, right, top, bottom, while the initialiser takes top and bottom first:
    // "1,2,3,4" becomes {3, 4, 1, 2}.
    return {values[2], values[3], values[0], values[1]};
}

// Brings "JPG", ".jpg" and "jpg" to the one form ".jpg", with its dot, which checkTileSize relies
// on when it strips the first character for its message. An empty text or a lone dot is refused.
std::string extensionOf(std::string text) {
    if (!text.empty() && text.front() == '.')
        text.erase(0, 1);
    text = base::lowerAscii(text);
    if (!codecs::codecForExtension("." + text) || text.empty()) {
        throw UsageError("--format must be one of " + codecs::extensionList() + ", not \"" + text +
                         "\"");
    }
    return "." + text;
}

// -h or --help among the options; the value of an option is never taken for one.
bool asksForHelp(const std::vector<std::string>& arguments) {
    // Looks through the arguments before anything is checked, so help is given even when the rest
    // is wrong or incomplete, as in "grid --help". After -- everything is a source, and --help
    // there is a file name.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--")
            return false;
        if (argument == "-h" || argument == "--help")
            return true;
        // These are the options that parseArguments reads with valueOf, and the two lists must
        // agree: an option left out here would turn "--name -h" into a request for help. The form
        // --name=-h needs no skipping, being a single argument.
        if (argument == "--margins" || argument == "--format" || argument == "--quality" ||
            argument == "--output" || argument == "--overlap" || argument == "--edges" ||
            argument == "--crop-to" || argument == "--name" || argument == "--manifest" ||
            argument == "--across" || argument == "--dpi" || argument == "--glue" ||
            argument == "--existing")
            ++i;
    }
    return false;
}

// A length in millimetres: a decimal number from `minimum` up, below 10 metres.
double millimetres(const std::string& text, double minimum, const std::string& what) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Written as !(value >= minimum) so that "nan", which from_chars accepts, is refused too: it
    // would pass a plain value < minimum. "inf" falls to the upper limit.
    if (text.empty() || error != std::errc() || stop != end || !(value >= minimum) ||
        value >= 10000) {
        throw UsageError(what + " must be a number of millimetres, not \"" + text + "\"");
    }
    return value;
}

// Tries the named sizes first, then WIDTHxHEIGHT, where decimals are allowed, as in "215.9x279.4".
// Only the two sides are filled in; parseArguments adds the landscape turn, the resolution or
// sheet count, and the glue.
split::PaperSettings paperOf(const std::string& text) {
    split::PaperSettings paper;
    if (const auto size = split::paperSizeNamed(text)) {
        paper.widthMm = size->widthMm;
        paper.heightMm = size->heightMm;
        return paper;
    }
    const auto x = text.find_first_of("xX");
    if (x == std::string::npos) {
        throw UsageError(
            "The paper must be A4, A3, Letter, Legal or WIDTHxHEIGHT in "
            "millimetres, not \"" +
            text + "\"");
    }
    // Each side must be at least 1 mm, so a sheet never has an empty side.
    paper.widthMm = millimetres(text.substr(0, x), 1, "The paper width");
    paper.heightMm = millimetres(text.substr(x + 1), 1, "The paper height");
    return paper;
}

// The words must match exactly, in lower case. When the option is absent, parseArguments falls
// back to keep.
split::EdgeTiles edgesOf(const std::string& text) {
    if (text == "keep")
        return split::EdgeTiles::keep;
    if (text == "pad")
        return split::EdgeTiles::pad;
    if (text == "drop")
        return split::EdgeTiles::drop;
    throw UsageError("--edges must be keep, pad or drop, not \"" + text + "\"");
}

split::ExistingTiles existingOf(const std::string& text) {
    if (text == "rename")
        return split::ExistingTiles::rename;
    if (text == "skip")
        return split::ExistingTiles::skip;
    throw UsageError("--existing must be rename or skip, not \"" + text + "\"");
}

// Compares with the spelled-out shapes instead of working out a ratio, so "2:2" is refused
// although it is as square as "1:1".
split::TileShape shapeOf(const std::string& text) {
    for (const split::TileShape shape : {split::TileShape{1, 1}, {3, 4}, {4, 5}}) {
        if (text == std::to_string(shape.width) + ":" + std::to_string(shape.height))
            return shape;
    }
    throw UsageError("--crop-to must be 1:1, 3:4 or 4:5, not \"" + text + "\"");
}

// Refuses tiles that every picture would cut larger than --format's files hold: fixed-size
// tiles that are padded or dropped, a poster's sheets at a given resolution. Other tiles depend
// on the picture, and the plan refuses those one picture at a time.
void checkTileSize(const split::SplitJob& job, std::optional<int> dotsPerInch) {
    // Without --format there is no single format whose limit could be applied here, and snapping
    // moves the lines between tiles, so the sizes asked for are not yet the sizes cut.
    if (!job.outputExtension || job.snapToBlocks)
        return;
    const codecs::Codec& codec = codecs::tileCodecFor(*job.outputExtension);
    const std::string limit = " more than --format " + job.outputExtension->substr(1) +
                              " holds: a " + std::string(codec.name) + " tile is at most " +
                              split::groupedNumber(codec.largestSide) + " pixels each way";
    // Takes 64-bit sides, so that a tile side with its overlap added is compared without
    // overflowing.
    const auto tooLarge = [&](std::int64_t width, std::int64_t height) {
        return width > codec.largestSide || height > codec.largestSide;
    };
    // Null for a grid, whose tile sizes follow from the picture. The test of job.paper is needed
    // because paper mode leaves layout at its default, which says nothing about the sheets. With
    // keep, a picture smaller than the tile makes a smaller tile, so a large size is not yet an
    // error.
    if (const auto* size = std::get_if<split::DimensionSettings>(&job.layout);
        size && !job.paper && job.edges != split::EdgeTiles::keep) {
        // Padded tiles are all that size and overlap more; dropped ones at least that size.
        const std::int64_t more = job.edges == split::EdgeTiles::pad ? job.overlap : 0;
        if (tooLarge(size->tileWidth + more, size->tileHeight + more)) {
            throw UsageError("Tiles of " + std::to_string(size->tileWidth) + "x" +
                             std::to_string(size->tileHeight) +
                             (more > 0 ? " with --overlap " + std::to_string(more) : "") + " are" +
                             limit);
        }
    }
    if (job.paper && dotsPerInch) {
        // At a fixed resolution the sheet's size in pixels follows from the paper alone, so a
        // picture of 1 x 1 is enough to ask for it. With --across it depends on the picture, hence
        // the test of dotsPerInch. An error found by paperTiles is not reported here.
        const split::PaperTiles sheets = split::paperTiles(*job.paper, 1, 1);
        if (sheets.error.empty() && tooLarge(sheets.sheetWidth(), sheets.sheetHeight())) {
            throw UsageError("Sheets of " + split::groupedNumber(sheets.sheetWidth()) + " x " +
                             split::groupedNumber(sheets.sheetHeight()) + " pixels at --dpi " +
                             std::to_string(*dotsPerInch) + " are" + limit);
        }
    }
}

}  // namespace

std::string usage() {
    // Read at each call, so the range in the help is the same one that --quality is checked
    // against.
    const codecs::QualityRange quality = codecs::tileQuality();
    return kUsageBeforeFormats +
           optionLines("--format EXT", "write tiles as " + codecs::extensionList(" or ")) +
           optionLines("--quality N",
                       codecs::qualityFormatNames() + " tiles at quality N, " +
                           std::to_string(quality.minimum) + " (smallest) to " +
                           std::to_string(quality.maximum) +
                           " (best), JPEG tiles of a JPEG source re-encoded at it; tiles of "
                           "other formats ignore it. Without it, tiles are as the source: JPEG "
                           "tiles of a JPEG source cut without loss where they start on its "
                           "blocks, the rest at " +
                           std::to_string(quality.standard)) +
           kUsageAfterFormats;
}

// Throws UsageError at the first thing wrong. An option given twice keeps its last value, while
// sources add up in the order given. Options and sources may be mixed, but the mode must come
// first and its size directly after it.
Arguments parseArguments(const std::vector<std::string>& arguments) {
    Arguments result;
    if (asksForHelp(arguments)) {
        result.help = true;
        return result;
    }
    // Counts only as the sole argument, and must come before the check for two arguments below,
    // which would refuse it.
    if (arguments.size() == 1 && arguments[0] == "--version") {
        result.version = true;
        return result;
    }
    result.info = !arguments.empty() && arguments[0] == "info";
    // Also covers an empty command line, so arguments[0] exists from here on.
    if (!result.info && arguments.size() < 2)
        throw UsageError("Say grid COLSxROWS, size WIDTHxHEIGHT or paper SIZE");
    const std::string& mode = arguments[0];
    if (!result.info && mode != "grid" && mode != "size" && mode != "paper")
        throw UsageError("Unknown mode \"" + mode + "\"; say grid, size or paper");

    // Held here until the mode is checked, since they belong to the layout or the paper that is
    // built after the loop. The optionals tell an option not given from one given as zero: "--glue
    // 0" is still refused for a grid.
    bool equal = false;
    bool inverse = false;
    bool landscape = false;
    std::optional<int> across;
    std::optional<int> dotsPerInch;
    std::optional<double> glue;
    std::optional<split::EdgeTiles> edges;
    std::optional<std::string> output;
    bool optionsEnded = false;
    // Starts after the mode and its size, or after the mode alone for info, which has no size.
    for (std::size_t i = result.info ? 1 : 2; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Returns what follows the = or else the next argument, moving i past it so that it is not
        // read again as an option or a source. Call it once per option, after is() has matched.
        const auto valueOf = [&](const std::string& option) -> std::string {
            const std::string prefix = option + "=";
            if (argument.rfind(prefix, 0) == 0)
                return argument.substr(prefix.size());
            if (i + 1 >= arguments.size())
                throw UsageError(option + " needs a value");
            // Taken whatever it looks like: "--output --equal" names a folder "--equal".
            return arguments[++i];
        };
        // Accepts the name alone or followed directly by =, so "--overlaps" does not pass for
        // --overlap. Options without a value are compared whole instead, which makes "--equal=1"
        // an unknown option.
        const auto is = [&](const std::string& option) {
            return argument == option || argument.rfind(option + "=", 0) == 0;
        };
        // Must stay the first branch, so that after -- even a text like "--equal" is a source. A
        // lone - is a source name as well.
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            result.sources.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-0" || argument == "--null") {
            result.nulEnded = true;
        } else if (argument == "--no-orient") {
            result.job.orient = codecs::Orient::AsStored;
        } else if (result.info) {
            // The branches before this one are all that info accepts; an option added for info
            // must go above it.
            throw UsageError("Unknown option " + argument + " for info");
        } else if (argument == "--equal") {
            equal = true;
        } else if (argument == "--inverse") {
            inverse = true;
        } else if (argument == "--no-padding") {
            result.job.numberPadding = false;
        } else if (argument == "--keep-going") {
            result.keepGoing = true;
        } else if (argument == "--plain") {
            result.job.keepDetails = false;
        } else if (argument == "--snap-blocks" && mode != "paper") {
            // In paper mode this falls through to the unknown option at the end of the chain.
            result.job.snapToBlocks = true;
        } else if (is("--margins")) {
            result.job.margins = marginsOf(valueOf("--margins"));
        } else if (is("--format")) {
            result.job.outputExtension = extensionOf(valueOf("--format"));
        } else if (is("--quality")) {
            const codecs::QualityRange quality = codecs::tileQuality();
            result.job.encoderOptions.quality =
                number(valueOf("--quality"), quality.minimum, "--quality", quality.maximum);
        } else if (is("--output")) {
            output = valueOf("--output");
        } else if (is("--overlap")) {
            result.job.overlap = number(valueOf("--overlap"), 0, "--overlap");
        } else if (argument == "--both-sides") {
            result.job.overlapBothSides = true;
        } else if (is("--edges")) {
            edges = edgesOf(valueOf("--edges"));
        } else if (is("--crop-to")) {
            result.job.cropTo = shapeOf(valueOf("--crop-to"));
        } else if (is("--name")) {
            // The pattern is checked as soon as it is read, so a bad one is refused before any
            // picture is opened.
            result.job.namePattern = valueOf("--name");
            if (const std::string error = split::namePatternError(result.job.namePattern);
                !error.empty())
                throw UsageError(error);
        } else if (is("--manifest")) {
            // An empty name can arrive as "--manifest=" or as an empty argument.
            result.job.manifestPath = valueOf("--manifest");
            if (result.job.manifestPath->empty())
                throw UsageError("--manifest needs a file name");
        } else if (is("--existing")) {
            result.job.existing = existingOf(valueOf("--existing"));
        } else if (is("--across")) {
            across = number(valueOf("--across"), 1, "--across", 10000);
        } else if (is("--dpi")) {
            dotsPerInch = number(valueOf("--dpi"), 1, "--dpi", 100000);
        } else if (is("--glue")) {
            glue = millimetres(valueOf("--glue"), 0, "--glue");
        } else if (argument == "--landscape") {
            landscape = true;
        } else {
            throw UsageError("Unknown option " + argument);
        }
    }
    // Leaves before the checks for tiles: info needs neither a size nor --output, and the job's
    // folder stays unset.
    if (result.info) {
        if (result.sources.empty())
            throw UsageError("Name at least one SOURCE picture or folder");
        return result;
    }

    // These checks wait until the loop is over, so a misplaced option is refused wherever it
    // stands on the line.
    if (mode != "grid" && (equal || inverse || result.job.cropTo))
        throw UsageError("--equal, --inverse and --crop-to apply to grid only");
    if (mode != "size" && edges)
        throw UsageError("--edges applies to size only");
    if (mode != "paper" && (across || dotsPerInch || glue || landscape))
        throw UsageError("--across, --dpi, --glue and --landscape apply to paper only");
    if (mode == "grid") {
        // "3x4" means 3 columns and 4 rows.
        const auto [columns, rows] = pairOf(arguments[1], "The grid");
        result.job.layout = split::GridSettings{columns, rows, equal, inverse};
    } else if (mode == "size") {
        const auto [width, height] = pairOf(arguments[1], "The tile size");
        result.job.layout = split::DimensionSettings{width, height};
        result.job.edges = edges.value_or(split::EdgeTiles::keep);
    } else {
        split::PaperSettings paper = paperOf(arguments[1]);
        // Equal when both are given or neither is; exactly one must be.
        if (across.has_value() == dotsPerInch.has_value())
            throw UsageError("Say how large to print with either --across N or --dpi N");
        // "--overlap 0" passes, as it asks for nothing.
        if (result.job.overlap != 0 || result.job.overlapBothSides)
            throw UsageError("A poster overlaps by its glue margin: say --glue MM, not --overlap");
        // Swaps the sides whichever is longer: A4 turns from 210 x 297 into 297 x 210, but a paper
        // given as 297x210 becomes upright.
        if (landscape)
            std::swap(paper.widthMm, paper.heightMm);
        // Zero marks the one not given. Both options have a minimum of 1, so exactly one of the
        // two fields is above zero.
        paper.across = across.value_or(0);
        paper.dotsPerInch = dotsPerInch.value_or(0);
        paper.glueMm = glue.value_or(0);
        // Glue as wide as the shorter side would leave a sheet no strip of its own: on A4, 210 is
        // refused and 209 allowed.
        if (paper.glueMm >= std::min(paper.widthMm, paper.heightMm))
            throw UsageError("--glue must be narrower than the paper");
        result.job.paper = paper;
    }
    // Needs the layout, the paper and the edges set above, so it cannot move before the mode's
    // branches.
    checkTileSize(result.job, dotsPerInch);
    // Also catches "--output=", which gives an empty folder name.
    if (!output || output->empty())
        throw UsageError("Say where the tiles go with --output DIR");
    if (result.sources.empty())
        throw UsageError("Name at least one SOURCE picture or folder");
    // The sources stay in result.sources as given; cutSources fills job.sources once folders have
    // been searched.
    result.job.folder = *output;
    return result;
}

}  // namespace tessellor::cli
