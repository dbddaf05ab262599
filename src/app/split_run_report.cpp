/*
 * Builds the message box texts asked before a run and shown at its end. The messages for a
 * finished, a stopped and a failed run all close with the same list of skipped pictures, and the
 * last two also share one sentence on what was written and where. Each list of names goes through
 * pictureLines, so long ones are cut short alike.
 */
#include "app/split_run_report.h"

#include <algorithm>

#include "split/split_run.h"
#include "split/tile_readout.h"

namespace tessellor::app {

namespace {

std::string counted(long long count, const char* one, const char* many) {
    return split::groupedNumber(count) + " " + (count == 1 ? one : many);
}

std::string skippedLines(const std::vector<std::string>& skipped) {
    // Without this, a run that skipped nothing would still end with a heading and an empty list.
    if (skipped.empty())
        return {};
    return "\r\r" +
           counted(static_cast<long long>(skipped.size()), "picture was", "pictures were") +
           " skipped:\r" + pictureLines(skipped);
}

}  // namespace

std::string pictureLines(const std::vector<std::string>& names) {
    std::string lines;
    // With 23 names, 20 are written and the last line reads "and 3 more"; with exactly 20 that
    // line is left out.
    const std::size_t named = std::min(names.size(), kMostPicturesNamed);
    for (std::size_t i = 0; i < named; ++i) {
        // The break goes before every name but the first, so the text has none at its end and
        // callers add the spacing they need.
        if (i > 0)
            lines += '\r';
        lines += names[i];
    }
    if (names.size() > named)
        lines += "\rand " + std::to_string(names.size() - named) + " more";
    return lines;
}

std::string unreadableRowsQuestion(const std::vector<std::string>& names, std::size_t others) {
    return counted(static_cast<long long>(names.size()), "listed picture", "listed pictures") +
           " cannot be read:\r" + pictureLines(names) + "\r\rSplit the other " +
           split::groupedNumber(static_cast<long long>(others)) + "?";
}

std::string SplitRunReport::completionMessage() const {
    return split::completionMessage(folder, tiles, renamed, existing, lossless) +
           skippedLines(skipped);
}

std::string SplitRunReport::stoppedMessage(const std::string& picture) const {
    return "Stopped while cutting " + picture + "; none of its tiles were kept. " + writtenText();
}

std::string SplitRunReport::failedMessage(const std::string& picture) const {
    return "Stopped at " + picture + ", which could not be cut. " + writtenText();
}

std::string SplitRunReport::writtenText() const {
    // The verb follows the tile count alone: "1 tile of 2 pictures was written".
    return counted(tiles, "tile", "tiles") + " of " + counted(pictures, "picture", "pictures") +
           (tiles == 1 ? " was" : " were") + " written.\r\rFile Location: " + folder +
           skippedLines(skipped);
}

}  // namespace tessellor::app
