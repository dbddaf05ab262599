// The source list commands of the main window: adding files, folders and drops through the
// source list's controller, deleting rows and keeping the count.

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScopeGuard>
#include <QTreeWidgetItem>
#include <filesystem>

#include "app/app_info.h"
#include "app/display_path.h"
#include "app/file_dialogs.h"
#include "app/last_folder.h"
#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/source_list_view.h"
#include "platform/message_box.h"

namespace tessellor::app {

void TAppForm::Ekle(const std::string& isim) {
    m_sourceList->Ekle(isim);
}

void TAppForm::Ekle(const QString& isim) {
    Ekle(QFile::encodeName(isim).toStdString());
}

void TAppForm::KlasorYukle(const std::string& klasor, std::vector<sources::SkippedFile>& skipped) {
    m_sourceList->KlasorYukle(klasor, skipped);
}

void TAppForm::CollectImageFiles(const std::string& folder) {
    m_sourceList->CollectImageFiles(folder);
}

const std::vector<std::string>& TAppForm::FolderScanList() const {
    return m_sourceList->FolderScanList();
}

void TAppForm::appendRow(const ListedPicture& picture) {
    QTreeWidgetItem* row = ListView1->appendPath(picture.path);
    if (!picture.size) {
        // A picture that cannot be read keeps its row, with its caption only.
        SourceListView::markUnreadable(row, picture.error);
        return;
    }
    SourceListView::setStoredSize(row, *picture.size);
    SourceListView::showSize(row, orient());
}

void TAppForm::rowAppended() {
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

void TAppForm::loadingFolder(const std::string& folder) {
    setStatusText(tr("Loading Files..."));
    QCoreApplication::processEvents();
    LastSourceFolder() = displayPath(folder);
}

void TAppForm::notAFile(const std::string& path) {
    platform::showMessage("Error", "Not a valid file: " + path, platform::MessageIcon::Error);
}

void TAppForm::reportSkipped(const std::vector<sources::SkippedFile>& skipped) {
    if (!skipped.empty()) {
        platform::showMessage(kApplicationTitle, sources::skippedFilesMessage(skipped),
                              platform::MessageIcon::Error);
    }
}

void TAppForm::SayiDegisti() {
    setStatusText(
        QString::fromStdString(SourceListController::countText(ListView1->topLevelItemCount())));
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
    const std::vector<sources::SkippedFile> skipped = m_sourceList->addDropped(paths);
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
