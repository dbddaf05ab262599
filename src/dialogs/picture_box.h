#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <memory>

class QSvgRenderer;

namespace tessellor::dialogs {

// A picture stretched over the whole widget, transparent where the picture is. Vector
// pictures are drawn again for the screen's pixel ratio, so they stay sharp after the
// window moves to a screen with another scale.
class PictureBox : public QWidget {
    Q_OBJECT

public:
    explicit PictureBox(const QString& resource, QWidget* parent = nullptr);
    ~PictureBox() override;

    const QString& resource() const { return m_resource; }
    bool hasPicture() const;
    // Drops the drawn copy; the next paint draws the picture again at the current scale.
    void reload();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_resource;
    std::unique_ptr<QSvgRenderer> m_svg;
    QPixmap m_bitmap;
    QPixmap m_drawn;
};

}  // namespace tessellor::dialogs
