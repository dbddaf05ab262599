#include "app/source_list_controller.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "sources/folder_scan.h"

namespace tessellor::app {

namespace {

ListedPicture probe(const std::string& path) {
    ListedPicture picture{path, std::nullopt, {}};
    try {
        picture.size = codecs::readPictureSize(path, codecs::Orient::AsStored);
    } catch (const std::exception& error) {
        picture.error = error.what();
    }
    return picture;
}

}  // namespace

void SourceListController::Ekle(const std::string& path) {
    const ListedPicture picture = probe(path);
    m_sink.appendRow(picture);
    if (!picture.size)
        throw base::Error(picture.error);
    m_sink.rowAppended();
}

void SourceListController::addOrSkip(const std::string& path,
                                     std::vector<sources::SkippedFile>& skipped) {
    const ListedPicture picture = probe(path);
    m_sink.appendRow(picture);
    if (!picture.size) {
        skipped.push_back({path, picture.error});
        return;
    }
    try {
        m_sink.rowAppended();
    } catch (const std::exception& error) {
        // The preview tried the row just added: its file is named, and the next add tries its own.
        skipped.push_back({path, error.what()});
    }
}

void SourceListController::CollectImageFiles(const std::string& folder) {
    sources::FolderScan scan;
    scan.collect(folder, m_folderScanList);
}

void SourceListController::KlasorYukle(const std::string& folder,
                                       std::vector<sources::SkippedFile>& skipped) {
    m_sink.loadingFolder(folder);
    m_folderScanList.clear();
    CollectImageFiles(folder);
    // Adding may start another scan through the sink; go over a copy.
    const std::vector<std::string> found = m_folderScanList;
    for (const std::string& path : found)
        addOrSkip(path, skipped);
}

std::vector<sources::SkippedFile> SourceListController::addDropped(
    const std::vector<std::string>& paths) {
    // The whole path is examined, however long.
    std::vector<sources::SkippedFile> skipped;
    for (const std::string& path : paths) {
        try {
            std::error_code error;
            const std::filesystem::file_status status = std::filesystem::status(path, error);
            if (std::filesystem::is_directory(status)) {
                KlasorYukle(path, skipped);
            } else if (std::filesystem::exists(status)) {
                addOrSkip(path, skipped);
            } else {
                m_sink.notAFile(path);
            }
        } catch (const std::exception& error) {
            // Whatever else goes wrong with one dropped path, the next is still handled.
            skipped.push_back({path, error.what()});
        }
    }
    return skipped;
}

std::string SourceListController::countText(int count) {
    return std::to_string(count) + (count < 2 ? " image" : " images");
}

}  // namespace tessellor::app
