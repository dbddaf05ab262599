#pragma once

#include <string>
#include <vector>

namespace tessellor::sources {

// Whether a file name ends in one of the picture extensions the list takes, in any case.
bool hasImageExtension(const std::string& fileName);

// Appends the path of every picture file in `folder` and its subfolders to `found`, depth
// first in the order the file system lists the entries, hidden files included. Links to
// folders are followed, but never into a folder the scan is already inside, so a link back
// up the tree cannot make it run in circles. Unreadable folders are passed over.
void CollectImageFiles(const std::string& folder, std::vector<std::string>& found);

}  // namespace tessellor::sources
