/*
 * Turns a left-button drag into a new fixed width for a neighbouring widget. A press records the
 * pointer and the width, each move works from those two values, and the release ends the drag.
 */
#include "app/splitter_bar.h"

#include <QMouseEvent>
#include <algorithm>

namespace tessellor::app {

namespace {
constexpr int kBarWidth = 4;
constexpr int kMinimumSide = 30;
}  // namespace

SplitterBar::SplitterBar(QWidget* resized, QWidget* parent) : QFrame(parent), m_resized(resized) {
    setFixedWidth(kBarWidth);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setCursor(Qt::SplitHCursor);
}

void SplitterBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_resized)
        return;
    m_dragging = true;
    // Global, as the bar itself moves with the resize and a position relative to it would shift
    // under the pointer.
    m_pressX = event->globalPosition().toPoint().x();
    m_startWidth = m_resized->width();
}

void SplitterBar::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging || !m_resized)
        return;
    const int delta = event->globalPosition().toPoint().x() - m_pressX;
    // Keep some of the list on the left and some preview on the right.
    const int room =
        parentWidget() ? parentWidget()->width() - kBarWidth - kMinimumSide : m_startWidth - delta;
    // A width of 200 dragged 50 to the right becomes 150. In a narrow parent room can fall below
    // the minimum; std::clamp needs its upper bound no lower than its lower one, hence the max.
    m_resized->setFixedWidth(
        std::clamp(m_startWidth - delta, kMinimumSide, std::max(kMinimumSide, room)));
}

void SplitterBar::mouseReleaseEvent(QMouseEvent*) {
    m_dragging = false;
}

}  // namespace tessellor::app
