#include "dialogs/picture_box.h"

#include <QPainter>
#include <QSvgRenderer>

namespace tessellor::dialogs {

PictureBox::PictureBox(const QString& resource, QWidget* parent)
    : QWidget(parent), m_resource(resource) {
    if (resource.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        m_svg = std::make_unique<QSvgRenderer>(resource);
        if (!m_svg->isValid())
            m_svg.reset();
    } else {
        m_bitmap.load(resource);
    }
}

PictureBox::~PictureBox() = default;

bool PictureBox::hasPicture() const {
    return m_svg || !m_bitmap.isNull();
}

void PictureBox::reload() {
    m_drawn = QPixmap();
    update();
}

void PictureBox::paintEvent(QPaintEvent*) {
    if (!hasPicture() || width() <= 0 || height() <= 0)
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_drawn.size() != pixels) {
        if (m_svg) {
            m_drawn = QPixmap(pixels);
            m_drawn.fill(Qt::transparent);
            QPainter painter(&m_drawn);
            painter.setRenderHint(QPainter::Antialiasing);
            m_svg->render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
        } else {
            m_drawn = m_bitmap.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        m_drawn.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_drawn);
}

}  // namespace tessellor::dialogs
