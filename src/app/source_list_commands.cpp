// The source list commands of the main window: adding files, folders and drops, deleting
// rows and keeping the count.

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTreeWidgetItem>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/display_path.h"
#include "app/file_dialogs.h"
#include "app/last_folder.h"
#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/source_list_view.h"
#include "app/splitter_bar.h"
#include "codecs/picture_decoder.h"
#include "platform/message_box.h"
#include "sources/folder_scan.h"

namespace tessellor::app {

void TAppForm::Ekle(const std::string& isim) {
    QTreeWidgetItem* row = ListView1->appendPath(isim);
    const codecs::PictureSize size = codecs::readPictureSize(isim);
    row->setText(1, QString::number(size.width));
    row->setText(2, QString::number(size.height));
    if (Image1->isHidden()) {
        QTreeWidgetItem* first = ListView1->topLevelItem(0);
        first->setSelected(true);
        ListView1->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
        ListView1->setFocus();
        Image1->show();
        Splitter1->show();
        QCoreApplication::processEvents();
        CizgileriGoster();
    }
}

void TAppForm::Ekle(const QString& isim) {
    Ekle(QFile::encodeName(isim).toStdString());
}

void TAppForm::CollectImageFiles(const std::string& folder) {
    sources::FolderScan scan;
    scan.collect(folder, FolderScanList);
}

void TAppForm::KlasorYukle(const std::string& klasor) {
    setStatusText(tr("Loading Files..."));
    QCoreApplication::processEvents();
    FolderScanList.clear();
    LastFolder() = displayPath(klasor);
    CollectImageFiles(klasor);
    // Ekle may add more scans' worth of work through the preview; iterate over a copy.
    const std::vector<std::string> found = FolderScanList;
    for (const std::string& path : found)
        Ekle(path);
}

void TAppForm::SayiDegisti() {
    const int count = ListView1->topLevelItemCount();
    setStatusText(QString::number(count) +
                  (count < 2 ? QStringLiteral(" image") : QStringLiteral(" images")));
}

void TAppForm::AddFile1Click() {
    const QStringList files = m_dialogs->choosePictures(this);
    if (files.isEmpty())
        return;
    for (const QString& file : files)
        Ekle(file);
    SayiDegisti();
}

void TAppForm::AddFolder1Click() {
    if (const auto folders = m_dialogs->chooseFolders(this, LastFolder(), true)) {
        LastFolder() = folders->front();
        for (const QString& folder : *folders)
            KlasorYukle(QFile::encodeName(folder).toStdString());
    }
    SayiDegisti();
}

void TAppForm::WMDropFiles(const std::vector<std::string>& paths) {
    // The whole path is examined, however long.
    for (const std::string& path : paths) {
        try {
            std::error_code error;
            const std::filesystem::file_status status = std::filesystem::status(path, error);
            if (std::filesystem::is_directory(status)) {
                KlasorYukle(path);
            } else if (std::filesystem::exists(status)) {
                Ekle(path);
            } else {
                platform::showMessage("Error", "Not a valid file: " + path,
                                      platform::MessageIcon::Error);
            }
        } catch (const std::exception&) {
            // A dropped path that fails is left as it is; the next one is still handled.
        }
    }
    SayiDegisti();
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
