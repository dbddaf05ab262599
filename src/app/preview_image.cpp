/*
 * Draws a picture fitted into a widget, with optional paper sheets and a darkened surround laid
 * over it, and a label while a read lasts. The picture and its overlays are placed by
 * pictureRect(), which needs sizes but no pixels, so the layout still works once the picture is
 * released. Painting goes through scaledPixmap(), whose result is kept in m_scaled and reused
 * while the shown size is unchanged. The busy mark is separate state: m_busy tells that a read
 * runs, m_busyMark that the delay has passed and the label is painted.
 */
#include "app/preview_image.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <memory>
#include <utility>

#include "codecs/raster.h"
#include "sources/reduced_picture.h"

namespace tessellor::app {

QImage scaledForScreen(const QImage& picture, QSize pixels) {
    if (picture.isNull() || pixels.isEmpty())
        return {};
    // One growing side is enough to take this path: 100 x 100 to 120 x 50 is nearest neighbour in
    // both directions. Averaging is left for sizes where neither side grows.
    if (pixels.width() > picture.width() || pixels.height() > picture.height())
        return picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // The rows are handed over as raw RGB888 with their stride, because QImage may pad them: 5
    // pixels take 15 bytes, but a row aligned to four bytes takes 16. The local `rgb` keeps those
    // bytes alive during the call.
    const QImage rgb = picture.format() == QImage::Format_RGB888
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGB888);
    // Averaged in place from the picture's rows: no second copy of the picture is made.
    auto shrunk = std::make_unique<codecs::Raster>(sources::shrinkRaster(
        {rgb.constBits(), rgb.width(), rgb.height(), static_cast<std::size_t>(rgb.bytesPerLine())},
        pixels.width(), pixels.height()));
    codecs::Raster* raster = shrunk.release();
    // The returned image uses the raster's rows without copying them. The cleanup function owns
    // the raster from here on; Qt calls it once the last QImage sharing this data is gone.
    return QImage(
        raster->row(0), raster->width(), raster->height(), static_cast<qsizetype>(raster->stride()),
        QImage::Format_RGB888, [](void* owned) { delete static_cast<codecs::Raster*>(owned); },
        raster);
}

namespace {

constexpr int kBusyMarkDelayMs = 150;

}  // namespace

PreviewImage::PreviewImage(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_busyDelay.setSingleShot(true);
    m_busyDelay.setInterval(kBusyMarkDelayMs);
    connect(&m_busyDelay, &QTimer::timeout, this, [this] {
        m_busyMark = true;
        update();
    });
}

// A repeated true does not restart a running delay: calls at 0 and 100 ms still bring the mark at
// 150 ms, so a chain of short reads is marked like one long read.
void PreviewImage::setBusy(bool busy) {
    if (busy == m_busy) {
        // A new read after a sharp picture is marked if it lasts.
        if (busy && !m_busyMark && !m_busyDelay.isActive())
            m_busyDelay.start();
        return;
    }
    m_busy = busy;
    if (busy) {
        m_busyDelay.start();
        return;
    }
    // A timeout left running would raise the mark after the read has ended, and another
    // setBusy(false) would return early without clearing it.
    m_busyDelay.stop();
    if (m_busyMark) {
        m_busyMark = false;
        update();
    }
}

// m_busy stays true, so the next setBusy(true) takes its early branch and starts the delay afresh.
void PreviewImage::showSharpWhileBusy() {
    if (!m_busy)
        return;
    m_busyDelay.stop();
    if (m_busyMark) {
        m_busyMark = false;
        update();
    }
}

QSize PreviewImage::room() const {
    // Hidden, it has no height of its own yet: it will take its row's.
    const int height = isHidden() && parentWidget() ? parentWidget()->height() : this->height();
    return (QSizeF(width(), height) * devicePixelRatioF()).toSize();
}

void PreviewImage::setPicture(QImage picture) {
    m_picture = std::move(picture);
    m_pictureSize = m_picture.size();
    // scaledPixmap() reuses m_scaled on its size alone: without this, a new picture with the same
    // shown size would come out as the old one.
    m_scaled = QPixmap();
    update();
}

void PreviewImage::releasePicture() {
    // Has to happen before m_picture is emptied, since scaledPixmap() needs its pixels.
    if (m_scaled.isNull() && !m_picture.isNull())
        m_scaled = scaledPixmap();  // not painted yet: what is on screen is made now
    m_picture = QImage();
}

QPixmap PreviewImage::scaledPixmap() const {
    // Scaled to device pixels, so the picture stays sharp on a high-DPI screen.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(pictureRect().size()) * ratio).toSize();
    QPixmap scaled;
    // QPixmap::size() counts device pixels whatever ratio is set on it, so the two compare
    // directly.
    if (m_scaled.size() == pixels)
        return m_scaled;
    if (!m_picture.isNull()) {
        scaled = QPixmap::fromImage(scaledForScreen(m_picture, pixels));
    } else if (!m_scaled.isNull()) {
        // Only what was on screen is left of a picture let go.
        scaled = m_scaled.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

// Without sheets, a 400 x 300 picture in a 200 x 200 widget gets 200 x 150. With sheets reaching
// to 500 pixels across, m_extent is 1.25 x 1: the whole 500 x 300 fits as 200 x 120, and dividing
// by the extent leaves 160 x 120 for the picture.
QRect PreviewImage::pictureRect() const {
    if (m_pictureSize.isEmpty())
        return {};
    if (m_sheets.empty())
        return {QPoint(0, 0), m_pictureSize.scaled(size(), Qt::KeepAspectRatio)};
    // The picture and every sheet fit together.
    const QSizeF whole(m_pictureSize.width() * m_extent.width(),
                       m_pictureSize.height() * m_extent.height());
    const QSizeF fitted = whole.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return {QPoint(0, 0), QSize(qRound(fitted.width() / m_extent.width()),
                                qRound(fitted.height() / m_extent.height()))};
}

// Scales by the size given to setSheets(), not by m_pictureSize, because the picture held may be a
// reduced copy. With 4000 pixels shown 160 wide the factor is 0.04, and x = 3900 lands at 156.
// Rectangles beyond the picture land beyond pictureRect().
QRectF PreviewImage::onWidget(const QRect& pixels) const {
    const QRect target = pictureRect();
    if (target.isEmpty() || m_sheetsPictureSize.isEmpty())
        return {};
    const double scaleX = static_cast<double>(target.width()) / m_sheetsPictureSize.width();
    const double scaleY = static_cast<double>(target.height()) / m_sheetsPictureSize.height();
    return {target.left() + pixels.left() * scaleX, target.top() + pixels.top() * scaleY,
            pixels.width() * scaleX, pixels.height() * scaleY};
}

void PreviewImage::setSheets(QSize pictureSize, std::vector<Sheet> sheets) {
    if (pictureSize == m_sheetsPictureSize && sheets == m_sheets)
        return;
    m_sheetsPictureSize = pictureSize;
    m_sheets = std::move(sheets);
    // Starting from 1 keeps the picture inside the widget when the sheets are smaller than it, and
    // keeps the divisions in pictureRect() away from zero.
    m_extent = QSizeF(1, 1);
    if (!pictureSize.isEmpty()) {
        for (const Sheet& sheet : m_sheets) {
            // QRect::right() is the last pixel inside, hence the + 1: a sheet from 0 with width
            // 500 has right() 499 and takes 500 / 400 = 1.25 picture widths.
            m_extent.setWidth(
                std::max(m_extent.width(),
                         static_cast<double>(sheet.sheet.right() + 1) / pictureSize.width()));
            m_extent.setHeight(
                std::max(m_extent.height(),
                         static_cast<double>(sheet.sheet.bottom() + 1) / pictureSize.height()));
        }
    }
    m_scaled = QPixmap();
    update();
}

void PreviewImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPicture(painter);
    if (!m_busyMark)
        return;
    // A plain label over the middle of what is shown, the picture below still visible.
    const QRect area = pictureRect().isEmpty() ? rect() : pictureRect();
    const QString text = tr("Reading picture…");
    const QFontMetrics metrics(font());
    // Only the size of this rectangle is used, as boundingRect() places it relative to the text's
    // baseline.
    const QRect label = metrics.boundingRect(text).adjusted(-12, -6, 12, 6);
    QRect box(QPoint(0, 0), label.size());
    box.moveCenter(area.center());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 170));
    painter.drawRoundedRect(box, 6, 6);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

// Layers go from the bottom up: white paper, picture, glue strips, sheet outlines, dark surround.
// The white would cover the picture if it were filled later.
void PreviewImage::paintPicture(QPainter& painter) {
    const QRect target = pictureRect();
    if (target.isEmpty())
        return;
    m_scaled = scaledPixmap();
    if (m_scaled.isNull())
        return;
    if (!m_sheets.empty()) {
        // Sheets that reach past the picture are printed white there.
        painter.fillRect(QRectF(target.left(), target.top(), target.width() * m_extent.width(),
                                target.height() * m_extent.height()),
                         Qt::white);
    }
    painter.drawPixmap(target.topLeft(), m_scaled);
    if (!m_sheets.empty()) {
        const QColor glue(255, 190, 0, 110);
        for (const Sheet& sheet : m_sheets) {
            painter.fillRect(onWidget(sheet.rightGlue), glue);
            painter.fillRect(onWidget(sheet.lowerGlue), glue);
        }
        // A light line beside a dark one shows on any picture.
        for (const auto& [colour, offset] :
             {std::pair{QColor(255, 255, 255, 200), 1.0}, std::pair{QColor(200, 30, 30), 0.0}}) {
            painter.setPen(QPen(colour, 1));
            for (const Sheet& sheet : m_sheets) {
                // The dark line is inset by 0.5 and the light one by 1.5, so both one-pixel pens
                // stay inside the sheet, side by side. All light lines are drawn before the dark
                // ones, so a neighbour's light line cannot cover a dark one.
                const QRectF on = onWidget(sheet.sheet);
                painter.drawRect(
                    on.adjusted(offset + 0.5, offset + 0.5, -0.5 - offset, -0.5 - offset));
            }
        }
    }
    if (m_kept.isEmpty())
        return;
    // Drawn over the picture rather than into it: the kept copy keeps its own pixels.
    const QRectF kept(target.left() + m_kept.left() * target.width(),
                      target.top() + m_kept.top() * target.height(),
                      m_kept.width() * target.width(), m_kept.height() * target.height());
    // Filling the difference of the two paths shades the surround in one go, with no overlaps that
    // would be darker.
    QPainterPath cut;
    cut.addRect(QRectF(target));
    QPainterPath keep;
    keep.addRect(kept);
    painter.fillPath(cut.subtracted(keep), QColor(0, 0, 0, 150));
}

// The shade is painted over m_scaled, so the pixmap stays valid and a repaint is enough.
void PreviewImage::setKeptArea(const QRectF& fractions) {
    if (fractions == m_kept)
        return;
    m_kept = fractions;
    update();
}

}  // namespace tessellor::app
