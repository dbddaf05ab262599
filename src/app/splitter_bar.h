#pragma once

#include <QFrame>
#include <QPointer>

namespace tessellor::app {

// A thin bevelled bar that resizes the widget on its right while it is dragged.
class SplitterBar : public QFrame {
    Q_OBJECT

public:
    SplitterBar(QWidget* resized, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> m_resized;
    int m_pressX = 0;
    int m_startWidth = 0;
    bool m_dragging = false;
};

}  // namespace tessellor::app
