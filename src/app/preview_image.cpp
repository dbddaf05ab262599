#include "app/preview_image.h"

#include <QPainter>
#include <QPainterPath>
#include <memory>
#include <utility>

#include "codecs/raster.h"
#include "sources/reduced_picture.h"

namespace tessellor::app {

QImage scaledForScreen(const QImage& picture, QSize pixels) {
    if (picture.isNull() || pixels.isEmpty())
        return {};
    if (pixels.width() > picture.width() || pixels.height() > picture.height())
        return picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QImage rgb = picture.format() == QImage::Format_RGB888
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGB888);
    // Averaged in place from the picture's rows: no second copy of the picture is made.
    auto shrunk = std::make_unique<codecs::Raster>(sources::shrinkRaster(
        {rgb.constBits(), rgb.width(), rgb.height(), static_cast<std::size_t>(rgb.bytesPerLine())},
        pixels.width(), pixels.height()));
    codecs::Raster* raster = shrunk.release();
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

void PreviewImage::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy) {
        m_busyDelay.start();
        return;
    }
    m_busyDelay.stop();
    if (m_busyMark) {
        m_busyMark = false;
        update();
    }
}

void PreviewImage::setPicture(QImage picture) {
    m_picture = std::move(picture);
    m_pictureSize = m_picture.size();
    m_scaled = QPixmap();
    update();
}

void PreviewImage::releasePicture() {
    if (m_scaled.isNull() && !m_picture.isNull())
        m_scaled = scaledPixmap();  // not painted yet: what is on screen is made now
    m_picture = QImage();
}

QPixmap PreviewImage::scaledPixmap() const {
    // Scaled to device pixels, so the picture stays sharp on a high-DPI screen.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(pictureRect().size()) * ratio).toSize();
    QPixmap scaled;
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

QRect PreviewImage::pictureRect() const {
    if (m_pictureSize.isEmpty())
        return {};
    const QSize fitted = m_pictureSize.scaled(size(), Qt::KeepAspectRatio);
    return {QPoint(0, 0), fitted};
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

void PreviewImage::paintPicture(QPainter& painter) {
    const QRect target = pictureRect();
    if (target.isEmpty())
        return;
    m_scaled = scaledPixmap();
    if (m_scaled.isNull())
        return;
    painter.drawPixmap(target.topLeft(), m_scaled);
    if (m_kept.isEmpty())
        return;
    // Drawn over the picture rather than into it: the kept copy keeps its own pixels.
    const QRectF kept(target.left() + m_kept.left() * target.width(),
                      target.top() + m_kept.top() * target.height(),
                      m_kept.width() * target.width(), m_kept.height() * target.height());
    QPainterPath cut;
    cut.addRect(QRectF(target));
    QPainterPath keep;
    keep.addRect(kept);
    painter.fillPath(cut.subtracted(keep), QColor(0, 0, 0, 150));
}

void PreviewImage::setKeptArea(const QRectF& fractions) {
    if (fractions == m_kept)
        return;
    m_kept = fractions;
    update();
}

}  // namespace tessellor::app
