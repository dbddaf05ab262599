#include "service/new_version_popup.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <utility>
#include <vector>

#include "platform/app_texts.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "service/check_state.h"
#include "service/service_exchange.h"

using tessellor::service::TNewVer;
namespace platform = tessellor::platform;
namespace service = tessellor::service;

class NewVersionPopupTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void placesItsControlsAndTexts();
    void showsItselfWithoutTakingTheFocus();
    void linkOpensOnlyWebAddresses_data();
    void linkOpensOnlyWebAddresses();
    void closeButtonHidesIt();
    void linkSaysWhenNothingOpensIt();
    void closesItselfOnTheEleventhTick();
    void dragsByItsFrameParts_data();
    void dragsByItsFrameParts();
    void linkColourFollowsTheMouse();
    void showsTheFinishedCheck();

private:
    static void waitUntilShown(TNewVer& popup);
    static void send(QWidget* widget, QEvent::Type type, QPoint global, Qt::MouseButton button);

    std::vector<std::pair<platform::ShellAction, std::string>> m_opened;
};

void NewVersionPopupTest::init() {
    service::CloseCountdown() = 11;
    m_opened.clear();
    platform::setShellHook([this](platform::ShellAction action, const std::string& target) {
        m_opened.emplace_back(action, target);
        return true;
    });
}

void NewVersionPopupTest::cleanup() {
    platform::setShellHook({});
}

void NewVersionPopupTest::waitUntilShown(TNewVer& popup) {
    const QRect full = popup.geometry();
    QTRY_VERIFY(popup.isVisible());
    QTRY_COMPARE(popup.geometry(), full);
}

void NewVersionPopupTest::send(QWidget* widget, QEvent::Type type, QPoint global,
                               Qt::MouseButton button) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(widget->mapFromGlobal(global)), QPointF(global),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void NewVersionPopupTest::placesItsControlsAndTexts() {
    TNewVer popup("Tessellor", "2.0", "https://dl.example/t.exe");
    QVERIFY(!popup.isVisible());
    const Qt::WindowFlags flags = popup.windowFlags();
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    QCOMPARE(popup.windowType(), Qt::Tool);  // no taskbar entry

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(popup.geometry(),
             QRect(screen.x() + screen.width() - 320 - 5, screen.y() + 5, 320, 68));

    QCOMPARE(popup.findChild<QLabel*>("Label1"), popup.Label1);
    QCOMPARE(popup.Label1->text(), QString("UPDATE AVAILABLE"));
    QCOMPARE(popup.Label1->font().pixelSize(), 13);
    QVERIFY(popup.Label1->font().bold());
    QCOMPARE(popup.findChild<QLabel*>("Label2"), popup.Label2);
    QCOMPARE(popup.Label2->text(), QString("Click to download Tessellor 2.0"));
    QCOMPARE(popup.Label2->font().pixelSize(), 13);
    QVERIFY(popup.Label2->font().underline());
    QVERIFY(popup.Label2->wordWrap());
    QCOMPARE(popup.Label2->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(popup.findChild<QLabel*>("Image1")->size(), QSize(60, 60));
    QCOMPARE(popup.findChild<QWidget*>("Panel3")->width(), 22);
    QToolButton* const close = popup.findChild<QToolButton*>("Button1");
    QVERIFY(close);
    QCOMPARE(close->size(), QSize(22, 22));
    QVERIFY(!close->icon().isNull());
    QCOMPARE(close->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(popup.findChild<QWidget*>("Panel1"));
    QVERIFY(popup.findChild<QWidget*>("Panel2"));

    const std::pair<const char*, int> timers[] = {
        {"TimerStart", 1}, {"TimerClose", 1000}, {"TimerLink", 100}};
    for (const auto& [name, interval] : timers) {
        QTimer* const timer = popup.findChild<QTimer*>(name);
        QVERIFY2(timer, name);
        QCOMPARE(timer->interval(), interval);
        QVERIFY(timer->isActive());
    }

    // A long product and version wrap inside the link's area.
    TNewVer longer("Tessellor Professional Edition", "2.0.1234 beta", "");
    waitUntilShown(longer);
    QVERIFY(longer.Label2->heightForWidth(longer.Label2->width()) >
            longer.Label2->fontMetrics().height());
    QVERIFY(longer.Label2->heightForWidth(longer.Label2->width()) <= longer.Label2->height());
}

void NewVersionPopupTest::showsItselfWithoutTakingTheFocus() {
    QWidget main;
    main.show();
    main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&main));

    TNewVer popup("Tessellor", "2.0", "", &main);
    waitUntilShown(popup);
    QVERIFY(!popup.TimerStart->isActive());
    QVERIFY(popup.testAttribute(Qt::WA_ShowWithoutActivating));
    QTRY_COMPARE(QApplication::activeWindow(), &main);
}

void NewVersionPopupTest::linkOpensOnlyWebAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("opened");
    const QString site = QString::fromStdString(service::makerSiteAddress());
    QTest::newRow("https") << "https://dl.example/t.exe"
                           << "https://dl.example/t.exe";
    QTest::newRow("http") << "http://dl.example/t"
                          << "http://dl.example/t";
    QTest::newRow("empty") << "" << site;
    QTest::newRow("file") << "file:///etc/passwd" << site;
    QTest::newRow("path") << "/usr/bin/xterm" << site;
    QTest::newRow("other scheme") << "javascript:alert(1)" << site;
}

void NewVersionPopupTest::linkOpensOnlyWebAddresses() {
    QFETCH(QString, address);
    QFETCH(QString, opened);
    TNewVer popup("Tessellor", "2.0", address.toStdString());
    waitUntilShown(popup);
    const QPoint centre = popup.Label2->mapToGlobal(popup.Label2->rect().center());

    // A right click and a press alone open nothing; the press does not drag either.
    send(popup.Label2, QEvent::MouseButtonPress, centre, Qt::RightButton);
    send(popup.Label2, QEvent::MouseButtonRelease, centre, Qt::RightButton);
    const QPoint before = popup.pos();
    send(popup.Label2, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    send(popup.Label2, QEvent::MouseMove, centre + QPoint(30, 20), Qt::LeftButton);
    QCOMPARE(popup.pos(), before);
    QVERIFY(m_opened.empty());
    QVERIFY(popup.isVisible());

    send(popup.Label2, QEvent::MouseButtonRelease, centre, Qt::LeftButton);
    QCOMPARE(m_opened.size(), std::size_t(1));
    QCOMPARE(m_opened[0].first, platform::ShellAction::OpenWebAddress);
    QCOMPARE(QString::fromStdString(m_opened[0].second), opened);
    QVERIFY(!popup.isVisible());
}

// The popup goes as always, and a warning names the address the desktop could not open.
void NewVersionPopupTest::linkSaysWhenNothingOpensIt() {
    platform::setShellHook([this](platform::ShellAction action, const std::string& target) {
        m_opened.emplace_back(action, target);
        return false;
    });
    std::vector<std::string> warnings;
    platform::setMessageBoxHook([&warnings](const std::string& caption, const std::string& text,
                                            platform::MessageIcon icon) {
        QCOMPARE(caption, std::string("Warning"));
        QCOMPARE(icon, platform::MessageIcon::Warning);
        warnings.push_back(text);
    });
    TNewVer popup("Tessellor", "2.0", "https://dl.example/t.exe");
    waitUntilShown(popup);
    const QPoint centre = popup.Label2->mapToGlobal(popup.Label2->rect().center());
    send(popup.Label2, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    send(popup.Label2, QEvent::MouseButtonRelease, centre, Qt::LeftButton);
    platform::setMessageBoxHook({});
    QCOMPARE(m_opened.size(), std::size_t(1));
    QVERIFY(!popup.isVisible());
    QCOMPARE(warnings, std::vector<std::string>{"No program on this system opens web addresses. "
                                                "The download is at:\r\rhttps://dl.example/t.exe"});
}

void NewVersionPopupTest::closeButtonHidesIt() {
    TNewVer popup("Tessellor", "2.0", "http://dl/");
    waitUntilShown(popup);
    QTest::mouseClick(popup.Button1, Qt::LeftButton);
    QVERIFY(!popup.isVisible());
    QVERIFY(m_opened.empty());
}

void NewVersionPopupTest::closesItselfOnTheEleventhTick() {
    TNewVer popup("Tessellor", "2.0", "http://dl/");
    waitUntilShown(popup);
    popup.TimerClose->stop();  // the test drives the ticks
    for (int tick = 1; tick <= 10; ++tick)
        popup.TimerCloseTimer();
    QCOMPARE(service::CloseCountdown(), 1);
    QVERIFY(popup.isVisible());
    popup.TimerCloseTimer();
    QCOMPARE(service::CloseCountdown(), 0);
    QTRY_VERIFY(!popup.isVisible());
    QVERIFY(!popup.TimerClose->isActive());
}

void NewVersionPopupTest::dragsByItsFrameParts_data() {
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("moves");
    QTest::newRow("title, left") << "Label1" << int(Qt::LeftButton) << true;
    QTest::newRow("icon, middle") << "Image1" << int(Qt::MiddleButton) << true;
    QTest::newRow("right strip, left") << "Panel3" << int(Qt::LeftButton) << true;
    QTest::newRow("background, left") << "Panel1" << int(Qt::LeftButton) << true;
    QTest::newRow("title, right") << "Label1" << int(Qt::RightButton) << false;
    QTest::newRow("text panel") << "Panel2" << int(Qt::LeftButton) << false;
    QTest::newRow("link") << "Label2" << int(Qt::LeftButton) << false;
}

void NewVersionPopupTest::dragsByItsFrameParts() {
    QFETCH(QString, part);
    QFETCH(int, button);
    QFETCH(bool, moves);
    TNewVer popup("Tessellor", "2.0", "http://dl/");
    waitUntilShown(popup);
    QWidget* const widget = popup.findChild<QWidget*>(part);
    QVERIFY(widget);
    const QPoint start = widget->mapToGlobal(QPoint(2, 2));
    const QPoint before = popup.pos();
    const auto pressed = Qt::MouseButton(button);
    send(widget, QEvent::MouseButtonPress, start, pressed);
    send(widget, QEvent::MouseMove, start + QPoint(-30, 20), pressed);
    send(widget, QEvent::MouseMove, start + QPoint(-40, 25), pressed);
    send(widget, QEvent::MouseButtonRelease, start + QPoint(-40, 25), pressed);
    QCOMPARE(popup.pos(), moves ? before + QPoint(-40, 25) : before);
    // After the release, moving the mouse no longer drags.
    send(widget, QEvent::MouseMove, start + QPoint(-90, 90), Qt::NoButton);
    QCOMPARE(popup.pos(), moves ? before + QPoint(-40, 25) : before);
}

void NewVersionPopupTest::linkColourFollowsTheMouse() {
    TNewVer popup("Tessellor", "2.0", "http://dl/");
    waitUntilShown(popup);
    QCursor::setPos(popup.Label2->mapToGlobal(popup.Label2->rect().center()));
    popup.TimerLinkTimer();
    QCOMPARE(popup.Label2->palette().color(QPalette::WindowText),
             popup.palette().color(QPalette::Highlight));
    QCursor::setPos(popup.Label1->mapToGlobal(popup.Label1->rect().center()));
    popup.TimerLinkTimer();
    QCOMPARE(popup.Label2->palette().color(QPalette::WindowText),
             popup.palette().color(QPalette::WindowText));
}

void NewVersionPopupTest::showsTheFinishedCheck() {
    platform::setAppTexts({"Quorbel", "Tessellor", "Quorbel - Tessellor", "1.4"});
    service::checkState().NewVersion = "3.1";
    service::checkState().CurrentURL = "https://dl.example/3.1";
    TNewVer popup;
    QCOMPARE(popup.Label2->text(), QString("Click to download Tessellor 3.1"));
    QCOMPARE(popup.linkAddress(), std::string("https://dl.example/3.1"));
}

QTEST_MAIN(NewVersionPopupTest)
#include "new_version_popup_test.moc"
