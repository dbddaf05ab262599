// The main window's preview: the first selected row's picture with the grid's cutting lines.

#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QSpinBox>
#include <QTreeWidgetItem>

#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "platform/picture_decoder.h"
#include "sources/split_lines.h"

namespace tessellor::app {

platform::Raster TAppForm::MyBitmap(const QString& fileName) const {
    return platform::decodePicture(QFile::encodeName(fileName).toStdString());
}

void TAppForm::CizgileriGoster() {
    const QTreeWidgetItem* row = ListView1->firstSelectedRow();
    if (!row)
        return;
    const QString path = row->text(0);
    platform::Raster& bitmap =
        m_previewPicture.get(QFile::encodeName(path).toStdString(), [&] { return MyBitmap(path); });
    const auto lines =
        sources::splitLinesFor(bitmap.width(), bitmap.height(), SpinEdit1->value(),
                               SpinEdit2->value(), MakeOutputSizesEqual->isChecked());
    // The lines are drawn with XOR on the kept picture and drawn again once it is copied for
    // the window, which takes them off; if anything fails between, the kept picture goes.
    sources::drawSplitLines(bitmap, lines);
    QImage shown;
    try {
        shown = QImage(bitmap.row(0), bitmap.width(), bitmap.height(),
                       static_cast<qsizetype>(bitmap.stride()), QImage::Format_RGB888)
                    .copy();
    } catch (...) {
        m_previewPicture.clear();
        throw;
    }
    sources::drawSplitLines(bitmap, lines);
    Image1->setPicture(std::move(shown));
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
