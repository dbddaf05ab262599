#include "sources/folder_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "base/ascii.h"
#include "codecs/codec_table.h"

namespace tessellor::sources {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string joined(const std::string& folder, const char* name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}

}  // namespace

bool hasImageExtension(const std::string& fileName) {
    const std::string lowered = base::lowerAscii(fileName);
    for (const codecs::Codec& codec : codecs::allCodecs()) {
        for (const std::string_view extension : codec.extensions) {
            if (lowered.ends_with(extension)) {
                return true;
            }
        }
    }
    return false;
}

void FolderScan::leaveOut(const std::string& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        m_entered.insert({info.st_dev, info.st_ino});
}

bool FolderScan::enter(FolderId folder) {
    return m_entered.insert(folder).second;
}

void FolderScan::collect(const std::string& folder, std::vector<std::string>& found) {
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        enter({info.st_dev, info.st_ino}))
        scan(folder, found);
}

void FolderScan::scan(const std::string& folder, std::vector<std::string>& found) {
    DirHandle dir(opendir(folder.c_str()));
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Plain files are known from the listing alone; only folders and links need a stat.
        const bool maybeFolder =
            entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
        const std::string path = joined(folder, entry->d_name);
        struct stat info {};
        if (maybeFolder && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            if (enter({info.st_dev, info.st_ino}))
                scan(path, found);
        } else if (hasImageExtension(name)) {
            found.push_back(path);
        }
    }
}

void CollectImageFiles(const std::string& folder, std::vector<std::string>& found) {
    FolderScan().collect(folder, found);
}

}  // namespace tessellor::sources
