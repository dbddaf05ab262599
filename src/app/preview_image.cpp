#include "app/preview_image.h"

#include <QPainter>
#include <utility>

namespace tessellor::app {

PreviewImage::PreviewImage(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void PreviewImage::setPicture(QImage picture) {
    m_picture = std::move(picture);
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
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), m_picture);
}

}  // namespace tessellor::app
