#include "service/new_version_popup.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/app_texts.h"
#include "platform/shell.h"
#include "service/check_state.h"
#include "service/service_exchange.h"

namespace tessellor::service {

namespace {

constexpr int kClientWidth = 320;
constexpr int kClientHeight = 68;
constexpr int kScreenGap = 5;
constexpr int kAnimationMs = 100;

QFont pixelFont(const QFont& base, int pixels, bool bold, bool underline) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

QRect collapsedTo(const QRect& full, bool keepHeight) {
    const QPoint centre = full.center();
    return keepHeight ? QRect(centre.x(), full.top(), 1, full.height())
                      : QRect(centre.x(), centre.y(), 1, 1);
}

}  // namespace

std::int64_t& CloseCountdown() {
    static std::int64_t countdown = 11;
    return countdown;
}

TNewVer::TNewVer(QWidget* parent)
    : TNewVer(platform::AppProduct(), checkState().NewVersion, checkState().CurrentURL, parent) {}

TNewVer::TNewVer(const std::string& product, const std::string& newVersion,
                 const std::string& downloadAddress, QWidget* parent)
    // A tool window has no taskbar entry; it must not take the focus from the main window.
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus),
      m_downloadAddress(downloadAddress) {
    setObjectName(QStringLiteral("NewVer"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFont(pixelFont(QApplication::font(), 11, false, false));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The opening and closing animations squeeze the window below its layout's minimum.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    outer->addWidget(Panel1);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(60, 60);
    Image1->setAlignment(Qt::AlignCenter);

    Panel2 = new QWidget(Panel1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Label1 = new QLabel(Panel2);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setContentsMargins(3, 3, 3, 3);
    Label1->setFont(pixelFont(font(), 13, true, false));
    Label2 = new QLabel(Panel2);
    Label2->setObjectName(QStringLiteral("Label2"));
    // The version comes from the service: shown as written, never as markup or a link.
    Label2->setTextFormat(Qt::PlainText);
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setWordWrap(true);
    Label2->setFont(pixelFont(font(), 13, false, true));
    Label2->setCursor(Qt::PointingHandCursor);
    auto* texts = new QVBoxLayout(Panel2);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    texts->addWidget(Label1);
    texts->addWidget(Label2, 1);

    Panel3 = new QWidget(Panel1);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFixedWidth(22);
    Button1 = new QToolButton(Panel3);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFixedSize(22, 22);
    Button1->setAutoRaise(true);
    Button1->setFocusPolicy(Qt::NoFocus);
    Button1->setCursor(Qt::PointingHandCursor);
    Button1->setIcon(QIcon(QStringLiteral(":/popup/close.svg")));
    Button1->setIconSize(QSize(16, 16));
    auto* strip = new QVBoxLayout(Panel3);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->addWidget(Button1);
    strip->addStretch(1);

    auto* row = new QHBoxLayout(Panel1);
    row->setContentsMargins(3, 0, 0, 0);
    row->setSpacing(3);
    row->addWidget(Image1, 0, Qt::AlignVCenter);
    row->addWidget(Panel2, 1);
    row->addWidget(Panel3);

    // Presses on the link and its panel are theirs: they must not reach Panel1 and drag.
    for (QObject* part :
         {static_cast<QObject*>(this), static_cast<QObject*>(Panel1), static_cast<QObject*>(Image1),
          static_cast<QObject*>(Label1), static_cast<QObject*>(Panel3),
          static_cast<QObject*>(Panel2), static_cast<QObject*>(Label2)})
        part->installEventFilter(this);
    connect(Button1, &QToolButton::clicked, this, &TNewVer::Button1Click);

    m_animation = new QPropertyAnimation(this, "geometry", this);
    m_animation->setDuration(kAnimationMs);

    TimerStart = new QTimer(this);
    TimerStart->setObjectName(QStringLiteral("TimerStart"));
    TimerStart->setInterval(1);
    connect(TimerStart, &QTimer::timeout, this, &TNewVer::TimerStartTimer);
    TimerClose = new QTimer(this);
    TimerClose->setObjectName(QStringLiteral("TimerClose"));
    TimerClose->setInterval(1000);
    connect(TimerClose, &QTimer::timeout, this, &TNewVer::TimerCloseTimer);
    TimerLink = new QTimer(this);
    TimerLink->setObjectName(QStringLiteral("TimerLink"));
    TimerLink->setInterval(100);
    connect(TimerLink, &QTimer::timeout, this, &TNewVer::TimerLinkTimer);

    FormCreate(product, newVersion);
    TimerStart->start();
    TimerClose->start();
    TimerLink->start();
}

void TNewVer::FormCreate(const std::string& product, const std::string& newVersion) {
    Image1->setPixmap(windowIcon().pixmap(48, 48));
    QScreen* const screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    m_placement = QRect(area.x() + area.width() - kClientWidth - kScreenGap, area.y() + kScreenGap,
                        kClientWidth, kClientHeight);
    setGeometry(m_placement);
    Label1->setText(QStringLiteral("UPDATE AVAILABLE"));
    Label2->setText(QString::fromStdString("Click to download " + product + " " + newVersion));
}

std::string TNewVer::linkAddress() const {
    if (!m_downloadAddress.empty() && platform::isWebAddress(m_downloadAddress))
        return m_downloadAddress;
    return makerSiteAddress();
}

void TNewVer::animate(const QRect& from, const QRect& to, std::function<void()> finished) {
    m_animation->stop();
    m_animation->disconnect(this);
    m_animation->setStartValue(from);
    m_animation->setEndValue(to);
    if (finished)
        connect(m_animation, &QPropertyAnimation::finished, this, std::move(finished));
    m_animation->start();
}

void TNewVer::TimerStartTimer() {
    TimerStart->stop();
    const QRect full = geometry();
    setGeometry(collapsedTo(full, true));
    show();
    animate(collapsedTo(full, true), full, {});
}

void TNewVer::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Shown without activation; should the desktop activate it anyway, hand the focus back.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && parentWidget())
        parentWidget()->window()->activateWindow();
}

void TNewVer::TimerCloseTimer() {
    --CloseCountdown();
    if (CloseCountdown() != 0)
        return;
    TimerClose->stop();
    if (!isVisible()) {
        close();
        return;
    }
    const QRect full = m_animation->state() == QAbstractAnimation::Running
                           ? m_animation->endValue().toRect()
                           : geometry();
    animate(geometry(), collapsedTo(full, false), [this] { close(); });
}

void TNewVer::TimerLinkTimer() {
    const bool over = Label2->rect().contains(Label2->mapFromGlobal(QCursor::pos()));
    QPalette colours = Label2->palette();
    colours.setColor(QPalette::WindowText,
                     palette().color(over ? QPalette::Highlight : QPalette::WindowText));
    Label2->setPalette(colours);
}

void TNewVer::Label2Click() {
    const std::string address = linkAddress();
    // Closed first: the popup stays on top and would cover the warning when nothing opens it.
    close();
    try {
        platform::openWebAddressOrSay(address, "The download");
    } catch (...) {
        // Whatever the desktop makes of the address, the popup has closed.
    }
}

void TNewVer::Button1Click() {
    close();
}

bool TNewVer::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return QWidget::eventFilter(watched, event);
    auto* const mouse = static_cast<QMouseEvent*>(event);
    if (watched == Label2) {
        if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton &&
            Label2->rect().contains(mouse->position().toPoint()))
            Label2Click();
        return true;
    }
    if (watched == Panel2)
        return true;
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
        FormMouseDown(mouse);
    else if (type == QEvent::MouseMove)
        FormMouseMove(mouse);
    else
        FormMouseUp(mouse);
    return true;
}

void TNewVer::FormMouseDown(QMouseEvent* event) {
    if (event->button() == Qt::RightButton)
        return;
    dragging = true;
    const QPoint at = event->globalPosition().toPoint();
    dx = at.x();
    dy = at.y();
}

void TNewVer::FormMouseMove(QMouseEvent* event) {
    if (!dragging)
        return;
    const QPoint at = event->globalPosition().toPoint();
    move(x() + at.x() - dx, y() + at.y() - dy);
    dx = at.x();
    dy = at.y();
}

void TNewVer::FormMouseUp(QMouseEvent*) {
    dragging = false;
}

}  // namespace tessellor::service
