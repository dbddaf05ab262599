/*
 * Checks patterns such as "{base}-{n}" and expands them into tile file names. Both jobs run on one
 * parser, walk, which hands literal text and field names to two callbacks in pattern order, so
 * checking and expanding split a pattern alike. namePatternError has to accept a pattern first:
 * expandNamePattern ignores walk's result and would return a name cut short at the bad brace.
 */
#include "split/tile_name.h"

#include <array>
#include <string_view>

#include "split/tile_output.h"

namespace tessellor::split {

namespace {

// A name added here also needs its own branch in expandNamePattern, whose last else takes whatever
// is left as "ext".
constexpr std::array<std::string_view, 7> kFields = {"base", "n", "row", "col", "x", "y", "ext"};

// Zeros go in front up to the digit count of `widest`: 7 with a widest of 120 gives "007".
std::string padded(std::int64_t value, std::int64_t widest) {
    std::string digits = std::to_string(value);
    const std::size_t width = std::to_string(widest).size();
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits;
}

// Calls `field` for every {name} of `pattern` and `text` for the text between; false at the
// first brace that opens no known field.
template <typename Text, typename Field>
bool walk(const std::string& pattern, Text text, Field field) {
    std::size_t at = 0;
    while (at < pattern.size()) {
        const std::size_t open = pattern.find_first_of("{}", at);
        // With no brace left, `open` is npos and substr clamps the length, so the rest of the
        // pattern is passed on. The view can be empty, as between the fields of "{row}{col}".
        text(std::string_view(pattern).substr(at, open - at));
        if (open == std::string::npos)
            return true;
        const std::size_t close = pattern.find('}', open);
        // A "}" met first closes nothing, and a "{" may have no "}" after it. There is no escape,
        // so a name cannot hold a literal brace.
        if (pattern[open] == '}' || close == std::string::npos)
            return false;
        const std::string_view name = std::string_view(pattern).substr(open + 1, close - open - 1);
        bool known = false;
        for (std::string_view candidate : kFields)
            known = known || candidate == name;
        if (!known)
            return false;
        field(name);
        at = close + 1;
    }
    return true;
}

}  // namespace

std::string namePatternError(const std::string& pattern) {
    bool number = false, row = false, column = false, x = false, y = false, slash = false;
    const bool wellFormed = walk(
        pattern,
        [&](std::string_view text) {
            // A NUL byte sets the same flag, because a path passed on as a C string would end at
            // it.
            slash = slash || text.find('/') != std::string_view::npos ||
                    text.find('\0') != std::string_view::npos;
        },
        [&](std::string_view name) {
            number = number || name == "n";
            row = row || name == "row";
            column = column || name == "col";
            x = x || name == "x";
            y = y || name == "y";
        });
    if (!wellFormed) {
        return "The name pattern \"" + pattern +
               "\" holds a brace that is not one of {base}, {n}, {row}, {col}, {x}, {y}, {ext}.";
    }
    if (slash)
        return "The name pattern \"" + pattern + "\" cannot hold \"/\": tiles go into one folder.";
    // A row or a column alone is not enough: with "{base}-{row}" all tiles of one row would share
    // a name.
    if (!number && !(row && column) && !(x && y)) {
        return "The name pattern \"" + pattern +
               "\" gives every tile the same name: it needs {n}, {row} and {col}, or {x} and {y}.";
    }
    return {};
}

std::string expandNamePattern(const std::string& pattern, const TileNameFields& fields) {
    std::string name;
    bool extension = false;
    walk(
        pattern, [&](std::string_view text) { name += text; },
        [&](std::string_view field) {
            if (field == "base") {
                name += fields.base;
            } else if (field == "n") {
                name += NumberText(static_cast<int>(fields.number),
                                   static_cast<int>(fields.numbering), fields.padded);
            } else if (field == "row") {
                name += padded(fields.row, fields.rows);
            } else if (field == "col") {
                name += padded(fields.column, fields.columns);
            } else if (field == "x") {
                name += std::to_string(fields.x);
            } else if (field == "y") {
                name += std::to_string(fields.y);
            } else {
                // The empty case is tested first because substr(1) throws on an empty string.
                name += fields.extension.empty() ? "" : fields.extension.substr(1);
                extension = true;
            }
        });
    return extension ? name : name + fields.extension;
}

}  // namespace tessellor::split
