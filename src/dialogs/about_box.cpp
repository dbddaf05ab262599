/*
 * Shows the program's name, version, site link and an Info menu in a fixed-size black window, with
 * an animated rain of characters behind them. The constructor builds the child widgets first, then
 * fills in their texts and starts the rain, so the order of those two calls matters. Each timer
 * tick steps the rain model, which paints cells on an off-screen image through a canvas adapter;
 * paintEvent only copies that image to the window. A second timer slides the main panel aside to
 * uncover a hidden picture. The menu shower and the clock are replaceable functions, set to
 * working defaults before any control exists.
 */
#include "dialogs/about_box.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <utility>
#include <vector>

#include "dialogs/picture_box.h"
#include "dialogs/popup_toggle.h"
#include "platform/app_texts.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "platform/window_placement.h"

namespace tessellor::dialogs {

namespace {

// Used both as the link's caption and inside addresses, so it has to be a bare host: makerAddress
// puts the scheme before it and the path after it.
constexpr const char* kMakerHost = TESSELLOR_MAKER_HOST;
// Child positions below are fixed numbers chosen for this size; the main panel's left edge of 48,
// for example, is (446 - 350) / 2. A change here means revisiting them.
constexpr QSize kClientSize(446, 374);
// Timer intervals are in milliseconds, so the rain makes at most 20 steps a second.
constexpr int kRainInterval = 50;
constexpr int kSlideInterval = 5;
constexpr int kSlideStep = 5;
const QColor kLime(0, 255, 0);

// One about window exists at a time; the toggle outlives it so that a quickly reopened
// window behaves as the menu's last state says.
PopupToggle& popupToggle() {
    static PopupToggle instance;
    return instance;
}

// Nothing is inserted between the parts: the scheme must bring its "://" and the path its leading
// slash.
QString makerAddress(const char* scheme, const char* path) {
    return QString::fromLatin1(scheme) + QLatin1String(kMakerHost) + QLatin1String(path);
}

// Sizes are set in pixels rather than points because the controls have fixed pixel geometry, and
// text sized in points would change with the screen's logical DPI.
QFont pixelFont(const QFont& base, int pixels) {
    QFont font = base;
    font.setPixelSize(pixels);
    return font;
}

// The largest fixed-pitch font whose line fits a 12-pixel row.
QFont rainFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A line is usually taller than the font's pixel size, so sizes are tried downwards from the
    // row height and the first that fits is kept. If none fits, the loop ends with 7 pixels set.
    for (int pixels = RainModel::kCharHeight; pixels > 6; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).height() <= RainModel::kCharHeight)
            break;
    }
    return font;
}

// The greys from Light to Shadow are what frames are shaded with; they are set explicitly so that
// the raised panel and the sunken box keep visible edges on black.
void setColours(QWidget* widget, const QColor& background, const QColor& text) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Light, QColor(96, 96, 96));
    palette.setColor(QPalette::Midlight, QColor(64, 64, 64));
    palette.setColor(QPalette::Dark, QColor(40, 40, 40));
    palette.setColor(QPalette::Mid, QColor(48, 48, 48));
    palette.setColor(QPalette::Shadow, QColor(24, 24, 24));
    widget->setPalette(palette);
}

// Draws the rain's cells on the off-screen surface and remembers which cells changed.
class SurfaceCanvas final : public RainCanvas {
public:
    // The painter stays open on the surface for as long as the canvas lives, so the canvas must be
    // destroyed before the image is drawn elsewhere or replaced.
    SurfaceCanvas(QImage& surface, const QFont& font) : m_painter(&surface) {
        m_painter.setFont(font);
    }

    void eraseCell(int left, int top, int width, int height) override {
        const QRect cell(left, top, width, height);
        m_painter.fillRect(cell, Qt::black);
        m_changed.push_back(cell);
    }

    void drawCharacter(int left, int top, char ch, RainColour colour) override {
        const QRect cell(left, top, RainModel::kCharWidth, RainModel::kCharHeight);
        // The old character is wiped first, since text is drawn without a background and would
        // otherwise pile up on it.
        m_painter.fillRect(cell, Qt::black);
        m_painter.setPen(QColor(colour.red, colour.green, colour.blue));
        m_painter.drawText(cell, Qt::AlignCenter, QString(QLatin1Char(ch)));
        m_changed.push_back(cell);
    }

    // Cells are listed in drawing order and may repeat; Qt merges the repaint requests made from
    // them. The reference is valid only while the canvas lives.
    const std::vector<QRect>& changed() const { return m_changed; }

private:
    QPainter m_painter;
    std::vector<QRect> m_changed;
};

}  // namespace

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_rainFont(rainFont()),
      m_programFolder(licenceFolderFor(QCoreApplication::applicationDirPath())) {
    setObjectName(QStringLiteral("AboutBox"));
    setFont(pixelFont(QApplication::font(), 11));
    setFixedSize(kClientSize);
    // The rain surface covers the whole client area; nothing else paints it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setColours(this, Qt::black, Qt::white);

    // QMenu::exec returns only once the menu has closed, which PopupUnderButton relies on.
    m_showMenu = [](QMenu* menu, const QPoint& at) { menu->exec(at); };
    m_tickCount = [] {
        using namespace std::chrono;
        // The cast keeps the low 32 bits of the millisecond count, so the value wraps to 0 about
        // every 49.7 days; only differences between ticks mean anything.
        return static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };

    createControls();
    FormCreate();

    platform::centreOnScreen(*this, parent);
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::createControls() {
    PanelEgg = new QFrame(this);
    PanelEgg->setObjectName(QStringLiteral("PanelEgg"));
    PanelEgg->setFrameShape(QFrame::NoFrame);
    PanelEgg->setAutoFillBackground(true);
    setColours(PanelEgg, Qt::black, Qt::white);
    PanelEgg->resize(324, 220);
    // Stays hidden until the icon is double-clicked; FormCreate centres it in the window.
    PanelEgg->hide();
    ImageEgg = new PictureBox(QStringLiteral(":/dialogs/cat.svg"), PanelEgg);
    ImageEgg->setObjectName(QStringLiteral("ImageEgg"));
    ImageEgg->setGeometry(2, 3, 320, 214);
    ImageEgg->installEventFilter(this);

    // Created after PanelEgg, so it lies above it.
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(48, 42, 350, 291);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    setColours(Panel1, Qt::black, Qt::white);

    Image2 = new PictureBox(QStringLiteral(":/dialogs/quorbel-logo-big-ai-black.svg"), Panel1);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(3, 4, 344, 105);

    Bevel1 = new QFrame(Panel1);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    // One pixel larger on each side than the icon label below, which is created later and so lies
    // on top, leaving the box visible as a border.
    Bevel1->setGeometry(9, 122, 34, 34);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(10, 123, 32, 32);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->installEventFilter(this);

    const QFont bigFont = pixelFont(font(), 16);
    Label2 = new QLabel(Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    // Name and version come from the executable's version block; shown as written.
    Label2->setTextFormat(Qt::PlainText);
    Label2->setGeometry(49, 122, 290, 40);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setFont(bigFont);

    const QString buttonStyle = QStringLiteral(
        "QPushButton { color: white; background-color: #1d1d1d; border: 1px solid #6a6a6a;"
        " border-radius: 2px; padding: 0 10px; }"
        "QPushButton:hover { background-color: #2b2b2b; border-color: #9a9a9a; }"
        "QPushButton:focus { border-color: #3ad03a; }"
        "QPushButton:pressed { background-color: #0c0c0c; }");
    BitBtn1 = new QPushButton(Panel1);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(49, 226, 122, 33);
    BitBtn1->setFont(bigFont);
    BitBtn1->setStyleSheet(buttonStyle);
    connect(BitBtn1, &QPushButton::clicked, this, &TAboutBox::BitBtn1Click);

    BitBtn2 = new QPushButton(Panel1);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(177, 226, 122, 33);
    BitBtn2->setFont(bigFont);
    BitBtn2->setStyleSheet(buttonStyle);
    BitBtn2->setIcon(QIcon(QStringLiteral(":/dialogs/arrow.svg")));
    BitBtn2->setIconSize(QSize(16, 16));
    // A push button draws its icon before the text; mirrored, the arrow follows the caption.
    BitBtn2->setLayoutDirection(Qt::RightToLeft);
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // then take Enter. With this off, Enter goes to the OK button.
    BitBtn2->setAutoDefault(false);
    connect(BitBtn2, &QPushButton::clicked, this, &TAboutBox::BitBtn2Click);

    Label5 = new QLabel(Panel1);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setTextFormat(Qt::PlainText);
    QFont linkFont = pixelFont(font(), 11);
    linkFont.setUnderline(true);
    Label5->setFont(linkFont);
    const int linkHeight = QFontMetrics(linkFont).height() + 2;
    // The strip spans the panel's width less 4 pixels on each side and ends 4 pixels above its
    // bottom edge. The whole strip is clickable, not just the text in its middle.
    Label5->setGeometry(4, Panel1->height() - 4 - linkHeight, Panel1->width() - 8, linkHeight);
    Label5->setAlignment(Qt::AlignCenter);
    Label5->setCursor(Qt::PointingHandCursor);
    QPalette linkPalette = Label5->palette();
    linkPalette.setColor(QPalette::WindowText, kLime);
    Label5->setPalette(linkPalette);
    Label5->installEventFilter(this);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Credits1 = PopupMenu1->addAction(QString());
    Credits1->setObjectName(QStringLiteral("Credits1"));
    Howtouninstall1 = PopupMenu1->addAction(QString());
    Howtouninstall1->setObjectName(QStringLiteral("Howtouninstall1"));
    LicensePrivacyPolicy1 = PopupMenu1->addAction(QString());
    LicensePrivacyPolicy1->setObjectName(QStringLiteral("LicensePrivacyPolicy1"));
    connect(Credits1, &QAction::triggered, this, &TAboutBox::Credits1Click);
    connect(Howtouninstall1, &QAction::triggered, this, &TAboutBox::Howtouninstall1Click);
    connect(LicensePrivacyPolicy1, &QAction::triggered, this,
            &TAboutBox::LicensePrivacyPolicy1Click);

    tmTimer = new QTimer(this);
    tmTimer->setObjectName(QStringLiteral("tmTimer"));
    tmTimer->setInterval(kRainInterval);
    connect(tmTimer, &QTimer::timeout, this, &TAboutBox::tmTimerTimer);

    TimerEgg = new QTimer(this);
    TimerEgg->setObjectName(QStringLiteral("TimerEgg"));
    TimerEgg->setInterval(kSlideInterval);
    connect(TimerEgg, &QTimer::timeout, this, &TAboutBox::TimerEggTimer);
}

// Needs the controls from createControls. The characters are given to the rain before StartMatrix
// sets it running.
void TAboutBox::FormCreate() {
    m_rain.setMatrixChars("quorbel");
    StartMatrix();
    const QString product = QString::fromStdString(platform::AppProduct());
    setWindowTitle(QStringLiteral("About ") + product);
    Label2->setText(product + QLatin1Char(' ') + QString::fromStdString(platform::AppVersion()));
    BitBtn1->setText(QStringLiteral("OK"));
    BitBtn2->setText(QStringLiteral("Info"));
    Credits1->setText(QStringLiteral("Acknowledgements..."));
    Howtouninstall1->setText(QStringLiteral("How to uninstall..."));
    LicensePrivacyPolicy1->setText(QStringLiteral("License..."));
    Label5->setText(QLatin1String(kMakerHost));
    Label5->setToolTip(makerAddress("http://", "/"));
    HighDPIImageYukle();
    PanelEgg->move((width() - PanelEgg->width()) / 2, (height() - PanelEgg->height()) / 2);
}

void TAboutBox::StartMatrix() {
    // Before the window is first shown its frame is unknown, and the outer size is the
    // client size.
    const QRect outer = frameGeometry();
    // The rain is laid out for the outer size while the surface has the client size, so some cells
    // may fall outside the client area; tmTimerTimer skips repainting those.
    m_rain.StartMatrix(outer.width(), outer.height());
    SetupMatrix();
    tmTimer->start(kRainInterval);
}

void TAboutBox::SetupMatrix() {
    const qreal ratio = devicePixelRatioF();
    // The image is made in device pixels and then told its ratio, so drawing on it still uses
    // window coordinates. At a ratio of 1.5 the 446 x 374 client area gets a 669 x 561 image.
    m_surface = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_RGB32);
    m_surface.setDevicePixelRatio(ratio);
    m_surface.fill(Qt::black);
    // Rain steps paint single cells and never the whole surface, so the model is set up again
    // together with the blank image, and the whole window is repainted once.
    m_rain.SetupMatrix();
    update();
}

void TAboutBox::HighDPIImageYukle() {
    Image2->reload();
    ImageEgg->reload();
    // The icon falls back to the application's when the window has none of its own. Asking for it
    // at the current ratio keeps it sharp at 32 x 32 logical pixels.
    Image1->setPixmap(windowIcon().pixmap(QSize(32, 32), devicePixelRatioF()));
}

// A replacement must also return only after the menu has closed, because the toggle is told of the
// closing as soon as it returns.
void TAboutBox::setMenuShower(MenuShower shower) {
    m_showMenu = std::move(shower);
}

void TAboutBox::setTickSource(TickSource ticks) {
    m_tickCount = std::move(ticks);
}

void TAboutBox::PopupUnderButton(QPushButton* button, QMenu* menu) {
    PopupToggle& toggle = popupToggle();
    if (!toggle.shouldOpen(button, menu, m_tickCount()))
        return;
    m_showMenu(menu, button->mapToGlobal(QPoint(0, button->height())));
    // The clock is read again here: the menu may have been open for a long time since the first
    // reading, and the toggle needs the moment of closing.
    toggle.closed(button, menu, m_tickCount());
}

void TAboutBox::BitBtn1Click() {
    close();
}

void TAboutBox::BitBtn2Click() {
    PopupUnderButton(BitBtn2, PopupMenu1);
}

QString licenceFolderFor(const QString& programFolder) {
    const auto holdsLicence = [](const QString& folder) {
        return QFileInfo(QDir(folder).filePath(QStringLiteral("license.txt"))).isFile();
    };
    // The path is resolved as text only: a program in /usr/bin gives /usr/share/tessellor.
    const QString installed =
        QDir::cleanPath(programFolder + QStringLiteral("/../share/tessellor"));
    // The program's own folder wins when both hold the licence, and is also the answer when
    // neither does; the menu command then reports the missing file.
    if (!holdsLicence(programFolder) && holdsLicence(installed))
        return installed;
    return programFolder;
}

void TAboutBox::Label5Click() {
    platform::openWebAddressOrSay(makerAddress("http://", "/").toStdString(), "The site");
}

void TAboutBox::Credits1Click() {
    platform::openWebAddressOrSay(
        makerAddress("https://", "/blog/credits-and-acknowledgements/").toStdString(), "The page");
}

void TAboutBox::Howtouninstall1Click() {
    platform::openWebAddressOrSay(
        makerAddress("http://", "/blog/how-to-uninstall-quorbel-software/").toStdString(),
        "The page");
}

void TAboutBox::LicensePrivacyPolicy1Click() {
    const QString path = QDir(m_programFolder).filePath(QStringLiteral("license.txt"));
    // Checked at each click, since the folder was chosen when the window was made and the file may
    // have gone since.
    if (QFileInfo(path).isFile())
        platform::openFileInDefaultViewer(path.toStdString());
    else
        platform::showMessage("License", "File not found!", platform::MessageIcon::Error);
}

void TAboutBox::Image1DblClick() {
    // A slide already under way is left to finish; restarting its timer would serve nothing.
    if (TimerEgg->isActive())
        return;
    PanelEgg->show();
    TimerEgg->start();
}

void TAboutBox::ImageEggDblClick() {
    // Ignored during the slide, because the timer would go on moving the panel after it was put
    // back.
    if (TimerEgg->isActive())
        return;
    PanelEgg->hide();
    Panel1->move((width() - Panel1->width()) / 2, Panel1->y());
}

void TAboutBox::TimerEggTimer() {
    // Starting at 48 and moving 5 pixels a tick, the panel reaches 448 after 80 ticks, the first
    // position beyond the width of 446, and the timer stops. At 5 ms a tick that takes at least
    // 0.4 seconds.
    Panel1->move(Panel1->x() + kSlideStep, Panel1->y());
    if (width() < Panel1->x())
        TimerEgg->stop();
}

void TAboutBox::tmTimerTimer() {
    if (m_surface.isNull())
        return;
    std::vector<QRect> changed;
    {
        SurfaceCanvas canvas(m_surface, m_rainFont);
        m_rain.StepMatrix(canvas);
        // Copied out because the canvas, and the list it owns, end with this block. The block also
        // closes the painter on the surface before the window draws from it.
        changed = canvas.changed();
    }
    // Only the cells that changed are repainted, and none that the content hides.
    const QRect panel = Panel1->geometry();
    // An empty rectangle contains no cell, so a hidden picture panel excludes nothing.
    const QRect egg = PanelEgg->isVisible() ? PanelEgg->geometry() : QRect();
    const QRect client = rect();
    for (const QRect& cell : changed) {
        // Only cells wholly under a panel are skipped; one that shows at an edge is still
        // repainted. Skipped cells are already on the surface, so they appear correctly when the
        // panel slides away.
        if (!client.intersects(cell) || panel.contains(cell) || egg.contains(cell))
            continue;
        update(cell);
    }
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // The event is consumed, since an unhandled double click is treated as another press and would
    // reach the window and start a drag.
    if (watched == Image1 && type == QEvent::MouseButtonDblClick) {
        Image1DblClick();
        return true;
    }
    if (watched == ImageEgg && type == QEvent::MouseButtonDblClick) {
        ImageEggDblClick();
        return true;
    }
    if (watched == Label5) {
        // The link takes its own clicks; a press on it does not drag the window.
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
            return true;
        if (type == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The position is relative to the label, so a press that is dragged off the link and
            // released elsewhere opens nothing.
            if (mouse->button() == Qt::LeftButton &&
                Label5->rect().contains(mouse->position().toPoint()))
                Label5Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect covered(QPoint(0, 0), m_surface.deviceIndependentSize().toSize());
    painter.drawImage(QPoint(0, 0), m_surface);
    // The window is marked as painting itself opaquely, so Qt does not clear it first. Whatever
    // the surface does not reach, which is everything when it is null, has to be filled here.
    const QRegion rest = event->region() - covered;
    for (const QRect& part : rest)
        painter.fillRect(part, Qt::black);
}

void TAboutBox::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Although the size is fixed, Qt delivers a resize event when the window is first shown, so
    // the surface is made anew with the pixel ratio in force then.
    SetupMatrix();
}

void TAboutBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The native window handle may not exist before the first show, so the connection cannot be
    // made in the constructor. The flag keeps later shows from connecting again.
    if (!m_screenWatched && windowHandle()) {
        m_screenWatched = true;
        connect(windowHandle(), &QWindow::screenChanged, this, &TAboutBox::HighDPIImageYukle);
    }
}

// Children without mouse handling of their own (the content panel, the pictures, the name)
// pass their presses up to here, so the whole background drags the window.
void TAboutBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton)
        return;
    // Global coordinates are used because positions relative to the window would shift as the
    // window itself moves.
    const QPoint at = event->globalPosition().toPoint();
    dragging = true;
    dx = at.x();
    dy = at.y();
}

void TAboutBox::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging)
        return;
    const QPoint at = event->globalPosition().toPoint();
    // The window moves by the distance from the last pointer position: at x 100, with the pointer
    // going from 250 to 257, it goes to 257 + 100 - 250 = 107. The stored position then advances,
    // so each event adds only its own step.
    const int left = at.x() + x() - dx;
    const int top = at.y() + y() - dy;
    dx = at.x();
    dy = at.y();
    move(left, top);
}

void TAboutBox::mouseReleaseEvent(QMouseEvent*) {
    dragging = false;
}

}  // namespace tessellor::dialogs
