#pragma once

#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <vector>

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

    // Sheets of paper drawn over a picture of `pictureSize` pixels (its size before any
    // reduction), in its pixels, with the strips that are glued shaded. Sheets may reach past
    // the picture: the picture is then shown smaller, so that all of them fit, on white paper.
    // No sheets: the picture alone.
    struct Sheet {
        QRect sheet;
        QRect rightGlue;
        QRect lowerGlue;
        friend bool operator==(const Sheet&, const Sheet&) = default;
    };
    void setSheets(QSize pictureSize, std::vector<Sheet> sheets);
    const std::vector<Sheet>& sheets() const { return m_sheets; }
    // Where a rectangle of the picture's own pixels lands inside the widget.
    QRectF onWidget(const QRect& pixels) const;
    // Whether a picture is being read for the preview. A read that lasts is marked over the
    // preview; a quick one shows no flicker.
    void setBusy(bool busy);
    bool busy() const { return m_busy; }
    // While busy: a picture as sharp as the preview shows it is on screen, so the read that goes
    // on is not marked.
    void showSharpWhileBusy();
    // The room a picture has on screen, in device pixels: what a copy must cover to be sharp.
    QSize room() const;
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
    QSize m_sheetsPictureSize;
    std::vector<Sheet> m_sheets;
    QSizeF m_extent{1, 1};  // all the sheets take, in picture widths and heights
    bool m_busy = false;
    bool m_busyMark = false;
    QTimer m_busyDelay;
};

// `picture` at `pixels`: shrunk by averaging, enlarged with crisp pixels (nearest neighbour), so
// a line one pixel wide stays a line.
QImage scaledForScreen(const QImage& picture, QSize pixels);

}  // namespace tessellor::app
