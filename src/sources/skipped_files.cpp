#include "sources/skipped_files.h"

#include <algorithm>

namespace tessellor::sources {

std::string skippedFilesMessage(const std::vector<SkippedFile>& skipped) {
    std::string message;
    const std::size_t named = std::min(skipped.size(), kMostSkippedFilesNamed);
    for (std::size_t i = 0; i < named; ++i) {
        const SkippedFile& file = skipped[i];
        if (!message.empty())
            message += '\r';
        if (!file.path.empty() && file.reason.find(file.path) == std::string::npos)
            message += file.path + ": ";
        message += file.reason;
    }
    if (skipped.size() > named)
        message += "\rand " + std::to_string(skipped.size() - named) + " more";
    return message;
}

}  // namespace tessellor::sources
