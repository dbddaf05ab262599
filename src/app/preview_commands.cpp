// The main window's preview: the first selected row's picture with the grid's cutting lines.

#include <QCheckBox>
#include <QImage>
#include <QSpinBox>
#include <QTreeWidgetItem>
#include <filesystem>

#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/splitter_bar.h"
#include "codecs/picture_decoder.h"

namespace tessellor::app {

codecs::Raster TAppForm::MyBitmap(const std::string& fileName) const {
    return codecs::decodePicture(fileName);
}

void TAppForm::CizgileriGoster() {
    const QTreeWidgetItem* row = ListView1->firstSelectedRow();
    if (!row)
        return;
    const std::filesystem::path file = SourceListView::pathOf(row);
    // The preview shows the kept copy in place: it lets go while the copy changes or another
    // file is read into its place, and keeps on screen what it showed if that file fails.
    Image1->releasePicture();
    const codecs::Raster& shown = m_previewPicture
                                      .draw(file, SpinEdit1->value(), SpinEdit2->value(),
                                            MakeOutputSizesEqual->isChecked(), {}, orient())
                                      .pixels;
    Image1->setPicture(QImage(static_cast<const uchar*>(shown.row(0)), shown.width(),
                              shown.height(), static_cast<qsizetype>(shown.stride()),
                              QImage::Format_RGB888));
    // Shown only once it has a picture: a first file that cannot be read leaves no empty frame.
    if (Image1->isHidden()) {
        Image1->show();
        Splitter1->show();
    }
}

void TAppForm::ListView1Click() {
    CizgileriGoster();
}
void TAppForm::SpinEdit1Change() {
    CizgileriGoster();
}
void TAppForm::SpinEdit2Change() {
    CizgileriGoster();
}
void TAppForm::MakeOutputSizesEqualClick() {
    CizgileriGoster();
}

}  // namespace tessellor::app
