#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>

#include "dialogs/rain_model.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace tessellor::dialogs {

class PictureBox;

// Where license.txt lies for a program in programFolder: beside it in the build tree,
// <programFolder>/../share/tessellor once installed; programFolder when in neither.
QString licenceFolderFor(const QString& programFolder);

// The about window: name, version, links and the licence terms over a falling-character
// rain; a double click on the icon slides the content away from a hidden picture. Create it,
// show it modally and let it go out of scope: `TAboutBox box(this); box.exec();`
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    QFrame* PanelEgg = nullptr;
    PictureBox* ImageEgg = nullptr;
    QFrame* Panel1 = nullptr;
    PictureBox* Image2 = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QLabel* Label5 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Credits1 = nullptr;
    QAction* Howtouninstall1 = nullptr;
    QAction* LicensePrivacyPolicy1 = nullptr;
    QTimer* tmTimer = nullptr;
    QTimer* TimerEgg = nullptr;

    RainModel& rain() { return m_rain; }
    // The rain as drawn so far, in window coordinates.
    const QImage& rainSurface() const { return m_surface; }

    // The folder where license.txt is looked for: licenceFolderFor the program's folder unless
    // set.
    void setProgramFolder(const QString& folder) { m_programFolder = folder; }
    // Shows a menu with its top-left corner at a screen point and returns when it closes.
    using MenuShower = std::function<void(QMenu* menu, const QPoint& screenPoint)>;
    void setMenuShower(MenuShower shower);
    // Milliseconds of a steady clock, wrapping at 32 bits.
    using TickSource = std::function<std::uint32_t()>;
    void setTickSource(TickSource ticks);

    void PopupUnderButton(QPushButton* button, QMenu* menu);
    void HighDPIImageYukle();

public slots:
    void BitBtn1Click();
    void BitBtn2Click();
    void Label5Click();
    void Credits1Click();
    void Howtouninstall1Click();
    void LicensePrivacyPolicy1Click();
    void Image1DblClick();
    void ImageEggDblClick();
    void TimerEggTimer();
    void tmTimerTimer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void FormCreate();
    void createControls();
    void StartMatrix();
    void SetupMatrix();

    RainModel m_rain;
    QImage m_surface;
    QFont m_rainFont;
    QString m_programFolder;
    MenuShower m_showMenu;
    TickSource m_tickCount;
    bool m_screenWatched = false;

    bool dragging = false;
    int dx = 0;
    int dy = 0;
};

}  // namespace tessellor::dialogs
