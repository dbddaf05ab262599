#pragma once

#include <QFileDialog>
#include <QStringList>
#include <memory>
#include <optional>

class QLabel;

namespace tessellor::app {

// The file-open dialog for pictures: several files, the picture filters, and a preview of
// the selected picture beside the list.
class PictureOpenDialog : public QFileDialog {
    Q_OBJECT

public:
    explicit PictureOpenDialog(QWidget* parent = nullptr);

    // The filters in the order they are offered; the first is active.
    static QStringList pictureFilters();

private:
    void showPreview(const QString& path);

    QLabel* m_preview = nullptr;
};

// A folder dialog titled "Select folder:" with the accept button "Select", starting at
// `start`; `several` lets the user pick more than one folder.
std::unique_ptr<QFileDialog> createFolderDialog(QWidget* parent, const QString& start,
                                                bool several);

// The dialogs the main window asks for files and folders. Tests put their own answers in
// place of the modal dialogs.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen picture files in the dialog's order, the dialog opening at `start` when it is
    // not empty; empty on Cancel.
    virtual QStringList choosePictures(QWidget* parent, const QString& start);
    // The chosen folders in the dialog's order; nothing on Cancel.
    virtual std::optional<QStringList> chooseFolders(QWidget* parent, const QString& start,
                                                     bool several);
};

}  // namespace tessellor::app
