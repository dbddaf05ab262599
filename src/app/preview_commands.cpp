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
#include "app/tile_options.h"
#include "codecs/picture_decoder.h"
#include "split/tile_plan.h"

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
    // With a tile shape the lines cover only the area kept, and what is cut off is darkened. The
    // paper page shows its sheets instead: no lines, nothing cut off.
    const bool paper = previewsPaper();
    const std::optional<split::TileShape> shape = paper ? std::nullopt : m_tileOptions->cropShape();
    const split::GridSettings grid =
        paper ? split::GridSettings{1, 1, false, false}
              : split::GridSettings{SpinEdit1->value(), SpinEdit2->value(),
                                    MakeOutputSizesEqual->isChecked(), false};
    const split::Margins margins{SpinEditTop->value(), SpinEditBottom->value(),
                                 SpinEditLeft->value(), SpinEditRight->value()};
    const auto keptArea = [&](int width, int height) -> std::optional<split::TileRect> {
        if (!shape)
            return std::nullopt;
        return split::shapedArea(grid, *shape, margins, width, height);
    };
    const sources::ReducedPicture& picture = m_previewPicture.drawWithin(
        file, grid.columns, grid.rows, grid.equalTiles,
        [&](int width, int height) -> std::optional<sources::PreviewPicture::Area> {
            const auto area = keptArea(width, height);
            if (!area || area->width() < 1 || area->height() < 1)
                return std::nullopt;
            return sources::PreviewPicture::Area{area->left, area->top, area->width(),
                                                 area->height()};
        });
    const codecs::Raster& shown = picture.pixels;
    const std::optional<split::TileRect> kept = keptArea(picture.width, picture.height);
    if (kept && picture.width > 0 && picture.height > 0) {
        // No tile of the shape fits: all of it is cut off.
        const double width = picture.width;
        const double height = picture.height;
        Image1->setKeptArea(kept->width() < 1 || kept->height() < 1
                                ? QRectF(0, 0, 1e-9, 1e-9)
                                : QRectF(kept->left / width, kept->top / height,
                                         kept->width() / width, kept->height() / height));
    } else {
        Image1->setKeptArea({});
    }
    Image1->setPicture(QImage(static_cast<const uchar*>(shown.row(0)), shown.width(),
                              shown.height(), static_cast<qsizetype>(shown.stride()),
                              QImage::Format_RGB888));
    showPaperSheets(picture.width, picture.height);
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
