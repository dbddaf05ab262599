#include "app/preview_image.h"

#include <QPainter>
#include <utility>

namespace tessellor::app {

PreviewImage::PreviewImage(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void PreviewImage::setPicture(QImage picture) {
    m_picture = std::move(picture);
    m_scaled = QPixmap();
    update();
}

QRect PreviewImage::pictureRect() const {
    if (m_picture.isNull())
        return {};
    const QSize fitted = m_picture.size().scaled(size(), Qt::KeepAspectRatio);
    return {QPoint(0, 0), fitted};
}

void PreviewImage::paintEvent(QPaintEvent*) {
    if (m_picture.isNull())
        return;
    const QRect target = pictureRect();
    if (target.isEmpty())
        return;
    // Scaled to device pixels, so the picture stays sharp on a high-DPI screen.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize();
    if (m_scaled.size() != pixels) {
        // Smooth scaling reads every source pixel; for a large picture a nearest-pixel pass
        // down to twice the size first keeps each repaint cheap and looks the same.
        QImage source = m_picture;
        if (source.width() > 2 * pixels.width() && source.height() > 2 * pixels.height()) {
            source = source.scaled(pixels * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        }
        m_scaled = QPixmap::fromImage(
            source.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_scaled.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    painter.drawPixmap(target.topLeft(), m_scaled);
}

}  // namespace tessellor::app
