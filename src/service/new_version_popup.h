#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QMouseEvent;
class QPropertyAnimation;
class QTimer;
class QToolButton;

namespace tessellor::service {

// Seconds left before the popup closes itself: 11 at program start, counted down by its
// TimerClose and never reset (a process shows at most one popup).
std::int64_t& CloseCountdown();

// The "UPDATE AVAILABLE" popup: a borderless box on top of other windows in the top-right
// corner of the primary screen. It never takes the focus, adds no taskbar entry, closes itself
// after about eleven seconds, and hides (keeping the object) when closed.
class TNewVer : public QWidget {
    Q_OBJECT

public:
    // The offered version and download address of the finished check (checkState()).
    explicit TNewVer(QWidget* parent = nullptr);
    TNewVer(const std::string& product, const std::string& newVersion,
            const std::string& downloadAddress, QWidget* parent = nullptr);

    // The address the link opens: the download address when it is an http or https address,
    // else the maker's web site.
    std::string linkAddress() const;

    QWidget* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QWidget* Panel3 = nullptr;
    QToolButton* Button1 = nullptr;
    QTimer* TimerStart = nullptr;
    QTimer* TimerClose = nullptr;
    QTimer* TimerLink = nullptr;

public slots:
    void TimerStartTimer();
    void TimerCloseTimer();
    void TimerLinkTimer();
    void Label2Click();
    void Button1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FormCreate(const std::string& product, const std::string& newVersion);
    void FormMouseDown(QMouseEvent* event);
    void FormMouseMove(QMouseEvent* event);
    void FormMouseUp(QMouseEvent* event);
    void animate(const QRect& from, const QRect& to, std::function<void()> finished);

    std::string m_downloadAddress;
    QRect m_placement;
    QPropertyAnimation* m_animation = nullptr;
    bool dragging = false;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
};

}  // namespace tessellor::service
