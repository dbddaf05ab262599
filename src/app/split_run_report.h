#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tessellor::app {

// The most pictures a box names one by one; the rest are counted.
inline constexpr std::size_t kMostPicturesNamed = 20;

// One name a line, the first kMostPicturesNamed of them, then "and N more". Lines are joined by
// carriage returns, as every message box text is.
std::string pictureLines(const std::vector<std::string>& names);

// The question asked before a run when listed pictures could not be read as they were added.
std::string unreadableRowsQuestion(const std::vector<std::string>& names, std::size_t others);

// What one run of "Split All" did, told in the box that ends it.
struct SplitRunReport {
    std::string folder;
    long long tiles = 0;
    long long renamed = 0;             // of them, under a " (k)" name as theirs was taken
    long long existing = 0;            // left out, as their names were taken
    long long pictures = 0;            // cut whole
    long long lossless = 0;            // of the tiles, cut from the source without loss
    std::vector<std::string> skipped;  // pictures not cut, in list order, as shown

    std::string completionMessage() const;
    // The run was stopped while `picture` (its file name as shown) was being cut.
    std::string stoppedMessage(const std::string& picture) const;
    // The run was stopped at `picture`, which could not be cut.
    std::string failedMessage(const std::string& picture) const;

private:
    // What was written, and where.
    std::string writtenText() const;
};

}  // namespace tessellor::app
