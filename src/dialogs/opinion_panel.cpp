#include "dialogs/opinion_panel.h"

#include <QApplication>
#include <QPainter>

namespace tessellor::dialogs {

namespace {

QColor neutralColour() {
    return QApplication::palette().color(QPalette::Button);
}

}  // namespace

OpinionPanel::OpinionPanel(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::Panel);
    setLineWidth(1);
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    setSelected(false);
}

void OpinionPanel::setCaption(const QString& caption) {
    m_caption = caption;
    update();
}

void OpinionPanel::setSelected(bool selected) {
    const QPalette application = QApplication::palette();
    QPalette look = palette();
    look.setColor(QPalette::Window, selected ? application.color(QPalette::Highlight)
                                             : application.color(QPalette::Button));
    look.setColor(QPalette::WindowText, selected ? application.color(QPalette::HighlightedText)
                                                 : application.color(QPalette::WindowText));
    setPalette(look);
    setFrameShadow(selected ? QFrame::Sunken : QFrame::Raised);
}

bool OpinionPanel::isSelected() const {
    return palette().color(QPalette::Window) != neutralColour();
}

void OpinionPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(contentsRect(), Qt::AlignCenter, m_caption);
}

}  // namespace tessellor::dialogs
