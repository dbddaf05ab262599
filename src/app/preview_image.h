#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace tessellor::app {

// Shows a picture scaled to fit the widget with its aspect ratio kept, enlarged as well as
// shrunk, anchored at the top left.
class PreviewImage : public QWidget {
    Q_OBJECT

public:
    explicit PreviewImage(QWidget* parent = nullptr);

    void setPicture(QImage picture);
    const QImage& picture() const { return m_picture; }

    // Where the picture lands inside the widget.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
    QPixmap m_scaled;  // the picture at its shown size, made again when that changes
};

}  // namespace tessellor::app
