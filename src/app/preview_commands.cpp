// The main window's preview: the first selected row's picture with the grid's cutting lines.

#include <QCheckBox>
#include <QImage>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTreeWidgetItem>
#include <exception>
#include <filesystem>
#include <optional>

#include "app/app_info.h"
#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/preview_loader.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/splitter_bar.h"
#include "app/tile_options.h"
#include "codecs/picture_decoder.h"
#include "platform/message_box.h"
#include "split/split_run.h"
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
    // The readouts describe the row the preview shows.
    if (m_previewedPath != file.string()) {
        m_previewedPath = file.string();
        m_readoutUpdate->start();
    }
    const codecs::Orient orient = m_previewPicture.orient();
    const bool reading = m_previewLoader->current() != 0;
    if (m_previewPicture.holdsWhole(file)) {
        // Kept already: whatever is still being read is not wanted any more.
        if (reading) {
            m_previewLoader->cancel();
            Image1->setBusy(false);
        }
        m_firstPreviewPending = false;
        drawPreview(file);
        return;
    }
    // A read of this very picture under way draws it with the values of its arrival.
    if (!reading || m_previewRead != file || m_previewReadOrient != orient) {
        m_previewLoader->request(file, orient, Image1->room());
        m_previewRead = file;
        m_previewReadOrient = orient;
        Image1->setBusy(true);
    }
    m_firstPreviewPending = m_showingFirstPreview;
    // Its thumbnail, if one is kept; else what is on screen stays, marked busy.
    drawPreview(file);
}

bool TAppForm::firstPreviewPending() const {
    return m_firstPreviewPending && m_previewLoader->current() != 0;
}

void TAppForm::redrawShown() {
    if (!m_previewedPath.empty() && !Image1->isHidden())
        drawPreview(m_previewedPath);
}

void TAppForm::drawPreview(const std::filesystem::path& file) {
    // With a tile shape the lines cover only the area kept, and what is cut off is darkened. The
    // paper page shows its sheets instead: no lines, nothing cut off.
    const PendingCut cut = pendingCut();
    const bool paper = cut.page == CutPage::paper;
    // The lines are the grid's on every page but the paper's.
    const split::GridSettings grid =
        paper ? split::GridSettings{1, 1, false, false}
              : split::GridSettings{cut.grid.columns, cut.grid.rows, cut.grid.equalTiles, false};
    const auto keptArea = [&](int width, int height) { return cut.shading(width, height); };
    // Lines snapped to a JPEG source's blocks are drawn where its tiles will be cut.
    const auto snappedLines = [&](int width,
                                  int height) -> std::optional<sources::PreviewPicture::Lines> {
        if (paper || !cut.choices.snapToBlocks)
            return std::nullopt;
        split::SplitJob job = cut.job(CutPage::grid);
        if (!cut.shading(width, height))
            job.cropTo.reset();
        job.overlap = 0;  // lines mark where tiles meet
        job.overlapBothSides = false;
        const std::optional<codecs::CutGrid> blocks = split::losslessGrid(job, file.string());
        if (!blocks)
            return std::nullopt;
        const split::TilePlan plan =
            split::planTiles(job, file.string(), width, height,
                             {blocks->width, blocks->height, blocks->x, blocks->y});
        if (!plan.error.empty())
            return std::nullopt;
        sources::PreviewPicture::Lines lines;
        for (std::size_t i = 1; i < plan.columnSpans.size(); ++i)
            lines.xs.push_back(static_cast<int>(plan.columnSpans[i].start));
        for (std::size_t i = 1; i < plan.rowSpans.size(); ++i)
            lines.ys.push_back(static_cast<int>(plan.rowSpans[i].start));
        return lines;
    };
    const sources::ReducedPicture* picture = m_previewPicture.drawKept(
        file, grid.columns, grid.rows, grid.equalTiles,
        [&](int width, int height) -> std::optional<sources::PreviewPicture::Area> {
            const auto area = keptArea(width, height);
            if (!area || area->width() < 1 || area->height() < 1)
                return std::nullopt;
            return sources::PreviewPicture::Area{area->left, area->top, area->width(),
                                                 area->height()};
        },
        snappedLines);
    if (!picture)
        return;
    const codecs::Raster& shown = picture->pixels;
    const std::optional<split::TileRect> kept = keptArea(picture->width, picture->height);
    if (kept && picture->width > 0 && picture->height > 0) {
        // No tile of the shape fits: all of it is cut off.
        const double width = picture->width;
        const double height = picture->height;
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
    showPaperSheets(picture->width, picture->height);
    // Shown only once it has a picture: a first file that cannot be read leaves no empty frame.
    if (Image1->isHidden()) {
        Image1->show();
        Splitter1->show();
    }
}

void TAppForm::previewArrived() {
    while (std::optional<PreviewLoader::Result> result = m_previewLoader->take()) {
        if (result->failure) {
            m_previewLoader->cancel();
            Image1->setBusy(false);
            const bool first = m_firstPreviewPending && Image1->isHidden();
            m_firstPreviewPending = false;
            try {
                std::rethrow_exception(result->failure);
            } catch (const std::exception& error) {
                platform::showMessage(kApplicationTitle, error.what(),
                                      platform::MessageIcon::Error);
            }
            if (first)
                previewNextRowAfter(result->file);
            return;
        }
        const bool whole = result->stage == PreviewLoader::Stage::Whole;
        if (whole) {
            m_previewLoader->cancel();  // nothing more comes of it
            Image1->setBusy(false);
            m_firstPreviewPending = false;
        } else if (result->stage == PreviewLoader::Stage::Sharp) {
            Image1->showSharpWhileBusy();
        }
        // The preview shows the kept copy in place: it lets go before the copy is replaced, and
        // the new one is drawn with the grid as it is now.
        Image1->releasePicture();
        m_previewPicture.keep(result->file, std::move(*result->picture), whole);
        drawPreview(result->file);
    }
}

void TAppForm::previewNextRowAfter(const std::filesystem::path& failed) {
    // As when each row was tried as it was added: the row after the one that failed tries its
    // own picture.
    QTreeWidgetItem* row = ListView1->firstSelectedRow();
    if (!row || SourceListView::pathOf(row) != failed.string())
        return;
    QTreeWidgetItem* next = ListView1->itemBelow(row);
    if (!next)
        return;
    ListView1->clearSelection();
    next->setSelected(true);
    ListView1->setCurrentItem(next, 0, QItemSelectionModel::NoUpdate);
    m_showingFirstPreview = true;
    const auto reset = qScopeGuard([this] { m_showingFirstPreview = false; });
    CizgileriGoster();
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
