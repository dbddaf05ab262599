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
#include "codecs/picture_decoder.h"
#include "sources/split_lines.h"

namespace tessellor::app {

codecs::Raster TAppForm::MyBitmap(const std::string& fileName) const {
    return codecs::decodePicture(fileName);
}

void TAppForm::CizgileriGoster() {
    const QTreeWidgetItem* row = ListView1->firstSelectedRow();
    if (!row)
        return;
    const std::string path = SourceListView::pathOf(row);
    const std::filesystem::path file = path;
    // The window shows the kept picture in place, lines drawn on it with XOR: a redraw takes
    // the old lines off and draws the new ones, so no 24 MP copy is made for a grid change.
    codecs::Raster* bitmap = m_previewPicture.find(file);
    if (bitmap && m_previewLines) {
        sources::drawSplitLines(*bitmap, *m_previewLines);
        m_previewLines.reset();
    } else if (!bitmap) {
        if (m_previewLines) {
            // The kept picture is about to go: the window keeps a copy of what it shows.
            Image1->setPicture(Image1->picture().copy());
            m_previewLines.reset();
        }
        bitmap = &m_previewPicture.load(file, [&] { return MyBitmap(path); });
    }
    const auto lines =
        sources::splitLinesFor(bitmap->width(), bitmap->height(), SpinEdit1->value(),
                               SpinEdit2->value(), MakeOutputSizesEqual->isChecked());
    sources::drawSplitLines(*bitmap, lines);
    m_previewLines = lines;
    Image1->setPicture(QImage(static_cast<const uchar*>(bitmap->row(0)), bitmap->width(),
                              bitmap->height(), static_cast<qsizetype>(bitmap->stride()),
                              QImage::Format_RGB888));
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
