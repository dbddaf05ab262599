#include "sources/folder_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "codecs/codec_table.h"

namespace tessellor::sources {

namespace {

using FolderId = std::pair<dev_t, ino_t>;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string joined(const std::string& folder, const char* name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}

void scan(const std::string& folder, std::vector<FolderId>& inside,
          std::vector<std::string>& found) {
    DirHandle dir(opendir(folder.c_str()));
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = joined(folder, entry->d_name);
        struct stat info {};
        const bool known = stat(path.c_str(), &info) == 0;  // follows links
        if (known && S_ISDIR(info.st_mode)) {
            const FolderId id{info.st_dev, info.st_ino};
            if (std::find(inside.begin(), inside.end(), id) != inside.end())
                continue;
            inside.push_back(id);
            scan(path, inside, found);
            inside.pop_back();
        } else if (hasImageExtension(name)) {
            found.push_back(path);
        }
    }
}

}  // namespace

bool hasImageExtension(const std::string& fileName) {
    std::string lowered = fileName;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (const codecs::Codec& codec : codecs::allCodecs()) {
        for (const std::string_view extension : codec.extensions) {
            if (lowered.ends_with(extension)) {
                return true;
            }
        }
    }
    return false;
}

void CollectImageFiles(const std::string& folder, std::vector<std::string>& found) {
    std::vector<FolderId> inside;
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0)
        inside.push_back({info.st_dev, info.st_ino});
    scan(folder, inside, found);
}

}  // namespace tessellor::sources
