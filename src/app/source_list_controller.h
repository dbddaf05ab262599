#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codecs/picture_decoder.h"
#include "sources/skipped_files.h"

namespace tessellor::app {

// A picture as the list takes it: its path, and its size as stored when its header could be read.
struct ListedPicture {
    std::string path;  // the system's bytes
    std::optional<codecs::PictureSize> size;
    std::string error;  // why there is no size
};

// What adding pictures asks of the list it fills: the window, or a test.
class SourceListSink {
public:
    virtual ~SourceListSink() = default;
    // Appends a row for `picture`, readable or not.
    virtual void appendRow(const ListedPicture& picture) = 0;
    // After a row is appended: shows the first preview when none is shown. Throws when the row's
    // picture cannot be shown.
    virtual void rowAppended() = 0;
    // A folder's scan is starting.
    virtual void loadingFolder(const std::string& folder) = 0;
    // A dropped path that names nothing.
    virtual void notAFile(const std::string& path) = 0;
};

// Filling the source list apart from the window: files chosen, folders scanned with their
// subfolders, dropped paths of either kind; each picture probed for its size, and the files a
// load passed over gathered for one report at its end.
class SourceListController {
public:
    explicit SourceListController(SourceListSink& sink) : m_sink(sink) {}

    // Appends one picture. One that cannot be read keeps its row, and its error is thrown.
    void Ekle(const std::string& path);
    // Appends every picture under `folder`, in scan order; those that cannot be read keep their
    // rows and go into `skipped`, and the rest are still added.
    void KlasorYukle(const std::string& folder, std::vector<sources::SkippedFile>& skipped);
    // Scans a folder tree into FolderScanList, entering each real folder once.
    void CollectImageFiles(const std::string& folder);
    // Appends dropped files and folders; what cannot be added is returned, the rest still go in.
    std::vector<sources::SkippedFile> addDropped(const std::vector<std::string>& paths);

    // Paths collected by the last folder scan.
    const std::vector<std::string>& FolderScanList() const { return m_folderScanList; }

    // The status bar's count of listed pictures: "1 image", "3 images".
    static std::string countText(int count);

private:
    // Ekle for a load that goes on past a file it cannot read.
    void addOrSkip(const std::string& path, std::vector<sources::SkippedFile>& skipped);

    SourceListSink& m_sink;
    std::vector<std::string> m_folderScanList;
};

}  // namespace tessellor::app
