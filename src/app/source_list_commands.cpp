// The source list commands of the main window: adding files, folders and drops, deleting
// rows and keeping the count.

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScopeGuard>
#include <QTreeWidgetItem>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/app_info.h"
#include "app/display_path.h"
#include "app/file_dialogs.h"
#include "app/last_folder.h"
#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/source_list_view.h"
#include "codecs/picture_decoder.h"
#include "platform/message_box.h"
#include "sources/folder_scan.h"
#include "sources/skipped_files.h"

namespace tessellor::app {

void TAppForm::Ekle(const std::string& isim) {
    appendWithSize(isim);
    showFirstPreview();
}

void TAppForm::Ekle(const QString& isim) {
    Ekle(QFile::encodeName(isim).toStdString());
}

namespace {

// The stored size and orientation of a row's picture, kept beside the size it shows.
constexpr int kStoredRole = Qt::UserRole;
constexpr int kOrientationRole = Qt::UserRole + 1;

}  // namespace

void TAppForm::appendWithSize(const std::string& path) {
    // A picture that cannot be read keeps its row, with its caption only.
    QTreeWidgetItem* row = ListView1->appendPath(path);
    codecs::PictureSize size;
    try {
        size = codecs::readPictureSize(path, codecs::Orient::AsStored);
    } catch (const std::exception& error) {
        SourceListView::markUnreadable(row, error.what());
        throw;
    }
    row->setData(1, kStoredRole, size.width);
    row->setData(2, kStoredRole, size.height);
    row->setData(1, kOrientationRole, size.orientation);
    showListedSize(*row);
}

void TAppForm::showListedSize(QTreeWidgetItem& row) const {
    if (SourceListView::isUnreadable(&row))
        return;  // no size to show
    codecs::PictureSize size{row.data(1, kStoredRole).toInt(), row.data(2, kStoredRole).toInt(),
                             row.data(1, kOrientationRole).toInt()};
    if (orient() == codecs::Orient::Upright)
        size = codecs::uprightSize(size);
    row.setText(1, QString::number(size.width));
    row.setText(2, QString::number(size.height));
}

void TAppForm::showFirstPreview() {
    // A row before it is being read for the first preview: if that fails, the next row tries
    // its own then.
    if (!Image1->isHidden() || firstPreviewPending())
        return;
    // The row just added: the first one, unless every row before it failed to show, which
    // leaves the preview hidden. CizgileriGoster shows it once it has drawn.
    QTreeWidgetItem* added = ListView1->topLevelItem(ListView1->topLevelItemCount() - 1);
    ListView1->clearSelection();
    added->setSelected(true);
    ListView1->setCurrentItem(added, 0, QItemSelectionModel::NoUpdate);
    ListView1->setFocus();
    QCoreApplication::processEvents();
    m_showingFirstPreview = true;
    const auto reset = qScopeGuard([this] { m_showingFirstPreview = false; });
    CizgileriGoster();
}

void TAppForm::addOrSkip(const std::string& path, std::vector<sources::SkippedFile>& skipped) {
    try {
        appendWithSize(path);
    } catch (const std::exception& error) {
        skipped.push_back({path, error.what()});
        return;
    }
    try {
        showFirstPreview();
    } catch (const std::exception& error) {
        // The preview tried the row just added: its file is named, and the next add tries its own.
        skipped.push_back({path, error.what()});
    }
}

void TAppForm::reportSkipped(const std::vector<sources::SkippedFile>& skipped) {
    if (!skipped.empty()) {
        platform::showMessage(kApplicationTitle, sources::skippedFilesMessage(skipped),
                              platform::MessageIcon::Error);
    }
}

void TAppForm::CollectImageFiles(const std::string& folder) {
    sources::FolderScan scan;
    scan.collect(folder, FolderScanList);
}

void TAppForm::KlasorYukle(const std::string& klasor, std::vector<sources::SkippedFile>& skipped) {
    setStatusText(tr("Loading Files..."));
    QCoreApplication::processEvents();
    FolderScanList.clear();
    LastSourceFolder() = displayPath(klasor);
    CollectImageFiles(klasor);
    // Ekle may add more scans' worth of work through the preview; iterate over a copy.
    const std::vector<std::string> found = FolderScanList;
    for (const std::string& path : found)
        addOrSkip(path, skipped);
}

void TAppForm::SayiDegisti() {
    const int count = ListView1->topLevelItemCount();
    setStatusText(QString::number(count) +
                  (count < 2 ? QStringLiteral(" image") : QStringLiteral(" images")));
}

void TAppForm::AddFile1Click() {
    const QStringList files = m_dialogs->choosePictures(this, LastSourceFolder());
    if (files.isEmpty())
        return;
    LastSourceFolder() = QFileInfo(files.front()).absolutePath();
    for (const QString& file : files)
        Ekle(file);
    SayiDegisti();
}

void TAppForm::AddFolder1Click() {
    std::vector<sources::SkippedFile> skipped;
    if (const auto folders = m_dialogs->chooseFolders(this, LastSourceFolder(), true)) {
        LastSourceFolder() = folders->front();
        for (const QString& folder : *folders)
            KlasorYukle(QFile::encodeName(folder).toStdString(), skipped);
    }
    SayiDegisti();
    reportSkipped(skipped);
}

void TAppForm::WMDropFiles(const std::vector<std::string>& paths) {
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
                platform::showMessage("Error", "Not a valid file: " + path,
                                      platform::MessageIcon::Error);
            }
        } catch (const std::exception& error) {
            // Whatever else goes wrong with one dropped path, the next is still handled.
            skipped.push_back({path, error.what()});
        }
    }
    SayiDegisti();
    reportSkipped(skipped);
}

void TAppForm::Delete1Click() {
    for (QTreeWidgetItem* row : ListView1->selectedItems())
        delete row;
    SayiDegisti();
}

void TAppForm::DeleteAll1Click() {
    ListView1->clear();
    SayiDegisti();
}

}  // namespace tessellor::app
