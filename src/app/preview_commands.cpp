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
    platform::Raster bitmap = MyBitmap(row->text(0));
    const auto lines =
        sources::splitLinesFor(bitmap.width(), bitmap.height(), SpinEdit1->value(),
                               SpinEdit2->value(), MakeOutputSizesEqual->isChecked());
    sources::drawSplitLines(bitmap, lines);
    Image1->setPicture(QImage(bitmap.row(0), bitmap.width(), bitmap.height(),
                              static_cast<qsizetype>(bitmap.stride()), QImage::Format_RGB888)
                           .copy());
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
