#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tessellor::sources {

// A file a load passed over, with the error that stopped it.
struct SkippedFile {
    std::string path;  // the system's bytes
    std::string reason;
};

// The most files the summary names one by one; the rest are counted.
inline constexpr std::size_t kMostSkippedFilesNamed = 20;

// One line per skipped file, "<path>: <reason>" or the reason alone when it already names the
// file, the first kMostSkippedFilesNamed of them, then "and N more". Lines end in carriage
// returns, as every message box text does.
std::string skippedFilesMessage(const std::vector<SkippedFile>& skipped);

}  // namespace tessellor::sources
