#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessellor::sources {

// Whether a file name ends in one of the picture extensions the list takes, in any case.
bool hasImageExtension(const std::string& fileName);

// Finds picture files in folders and their subfolders, depth first in the order the file system
// lists the entries, hidden files included. Links to folders are followed, but each real folder
// (device and inode) is entered once per scan however many links reach it, so loops, links to
// "/" and fans of links all end after one pass over the real folders.
class FolderScan {
public:
    // A folder the scan never enters (a run's own output folder). Ignored when it is missing.
    void leaveOut(const std::string& folder);

    // Appends the path of every picture file under `folder` that this scan has not yet visited.
    // Unreadable folders are passed over.
    void collect(const std::string& folder, std::vector<std::string>& found);

private:
    using FolderId = std::pair<dev_t, ino_t>;

    bool enter(FolderId folder);
    void scan(const std::string& folder, std::vector<std::string>& found);

    std::set<FolderId> m_entered;
};

// One scan of one folder, appending to `found`.
void CollectImageFiles(const std::string& folder, std::vector<std::string>& found);

}  // namespace tessellor::sources
