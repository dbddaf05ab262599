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
        m_scaled = QPixmap::fromImage(
            m_picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_scaled.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    painter.drawPixmap(target.topLeft(), m_scaled);
}

}  // namespace tessellor::app
