#include "app/file_dialogs.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPixmap>
#include <QTextDocument>
#include <QTreeView>
#include <algorithm>
#include <exception>
#include <string_view>
#include <vector>

#include "codecs/codec_table.h"
#include "codecs/picture_decoder.h"

namespace tessellor::app {

namespace {

constexpr int kPreviewSide = 200;

}  // namespace

PictureOpenDialog::PictureOpenDialog(QWidget* parent) : QFileDialog(parent) {
    setObjectName(QStringLiteral("OpenPictureDialog1"));
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::ReadOnly, false);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setNameFilters(pictureFilters());
    selectNameFilter(pictureFilters().front());
    setSizeGripEnabled(true);

    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("PicturePreview"));
    m_preview->setFixedSize(kPreviewSide, kPreviewSide);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setFrameShape(QFrame::StyledPanel);
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->addWidget(m_preview, 1, grid->columnCount(), grid->rowCount() - 1, 1, Qt::AlignTop);
    }
    connect(this, &QFileDialog::currentChanged, this, &PictureOpenDialog::showPreview);
}

QStringList PictureOpenDialog::pictureFilters() {
    std::vector<const codecs::Codec*> codecs;
    for (const codecs::Codec& codec : codecs::allCodecs())
        codecs.push_back(&codec);
    const auto patternsOf = [](const codecs::Codec& codec) {
        QStringList patterns;
        for (const std::string_view extension : codec.extensions)
            patterns << "*" + QString::fromUtf8(extension.data(), extension.size());
        return patterns;
    };
    std::ranges::sort(codecs, {}, &codecs::Codec::allFilesOrder);
    QStringList all;
    for (const codecs::Codec* codec : codecs)
        all << patternsOf(*codec);
    QStringList filters{tr("All Image Files") + " (" + all.join(' ') + ")"};
    std::ranges::sort(codecs, {}, &codecs::Codec::filterOrder);
    for (const codecs::Codec* codec : codecs) {
        filters << QString::fromUtf8(codec->filterName.data(), codec->filterName.size()) + " (" +
                       patternsOf(*codec).join(' ') + ")";
    }
    return filters;
}

void PictureOpenDialog::showPreview(const QString& path) {
    m_preview->clear();
    m_preview->setToolTip(QString());
    if (!QFileInfo(path).isFile())
        return;
    try {
        const codecs::Raster raster = codecs::decodePicture(QFile::encodeName(path).toStdString());
        const QImage picture(raster.row(0), raster.width(), raster.height(),
                             static_cast<qsizetype>(raster.stride()), QImage::Format_RGB888);
        m_preview->setPixmap(QPixmap::fromImage(
            picture.scaled(m_preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } catch (const std::exception& error) {
        // A picture that cannot be read simply shows no preview here.
        m_preview->setText(tr("No preview"));
        // The reason names the file; as markup, a tool tip would render tags in the name.
        m_preview->setToolTip(Qt::convertFromPlainText(QString::fromStdString(error.what())));
    }
}

std::unique_ptr<QFileDialog> createFolderDialog(QWidget* parent, const QString& start,
                                                bool several) {
    auto dialog = std::make_unique<QFileDialog>(parent, QObject::tr("Select folder:"));
    dialog->setObjectName(QStringLiteral("FolderDialog"));
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QObject::tr("Select"));
    if (!start.isEmpty()) {
        dialog->setDirectory(QFileInfo(start).absolutePath());
        dialog->selectFile(start);
    }
    if (several) {
        // Qt's own folder dialog picks one folder; its views can hold several.
        for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
            if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view)) {
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            }
        }
    }
    return dialog;
}

QStringList FileDialogs::choosePictures(QWidget* parent, const QString& start) {
    PictureOpenDialog dialog(parent);
    if (!start.isEmpty())
        dialog.setDirectory(start);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

std::optional<QStringList> FileDialogs::chooseFolders(QWidget* parent, const QString& start,
                                                      bool several) {
    const auto dialog = createFolderDialog(parent, start, several);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog->selectedFiles();
}

}  // namespace tessellor::app
