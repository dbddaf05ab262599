#pragma once

#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace tessellor::app {

// Shows a picture scaled to fit the widget with its aspect ratio kept, enlarged as well as
// shrunk, anchored at the top left.
class PreviewImage : public QWidget {
    Q_OBJECT

public:
    explicit PreviewImage(QWidget* parent = nullptr);

    // The picture may share memory with its owner, who keeps it alive and unchanged until the
    // next setPicture() or releasePicture().
    void setPicture(QImage picture);
    const QImage& picture() const { return m_picture; }
    // Lets go of the picture but keeps showing it as it is on screen now, for while its owner
    // reuses the picture's memory.
    void releasePicture();

    // Where the picture lands inside the widget.
    QRect pictureRect() const;

    // The part of the picture a split keeps, as fractions of its size; the rest is shown
    // darkened. An empty rectangle keeps it all.
    void setKeptArea(const QRectF& fractions);
    QRectF keptArea() const { return m_kept; }

    // Whether a picture is being read for the preview. A read that lasts is marked over the
    // preview; a quick one shows no flicker.
    void setBusy(bool busy);
    bool busy() const { return m_busy; }
    bool busyMarkShown() const { return m_busyMark; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintPicture(QPainter& painter);
    // The picture, or what is left of it on screen, at its shown size in device pixels.
    QPixmap scaledPixmap() const;

    QImage m_picture;
    QSize m_pictureSize;  // kept when the picture is let go
    QPixmap m_scaled;     // the picture at its shown size, made again when that changes
    QRectF m_kept;
    bool m_busy = false;
    bool m_busyMark = false;
    QTimer m_busyDelay;
};

// `picture` at `pixels`: shrunk by averaging, enlarged with crisp pixels (nearest neighbour), so
// a line one pixel wide stays a line.
QImage scaledForScreen(const QImage& picture, QSize pixels);

}  // namespace tessellor::app
