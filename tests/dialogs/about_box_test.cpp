/*
 * Drives the about box through its public controls and checks what the user would see and what
 * leaves the window. Requests to open an address or file, and message boxes, go through
 * process-wide hooks that initTestCase installs. These append to two vectors in the fixture, which
 * each test reads afterwards and init empties before the next. Time, the info menu and the program
 * folder are injected per box, so those tests need neither a real clock nor an open popup. The
 * rain tests read pixels from the drawing surface and from a grab of the whole window. The build
 * supplies the site host and program folder as macros.
 */
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <string>
#include <vector>

#include "dialogs/about_box.h"
#include "dialogs/picture_box.h"
#include "platform/app_texts.h"
#include "platform/message_box.h"
#include "platform/shell.h"

using tessellor::dialogs::licenceFolderFor;
using tessellor::dialogs::RainModel;
using tessellor::dialogs::TAboutBox;
using tessellor::dialogs::TDrop;
namespace platform = tessellor::platform;

namespace {

// The build passes the host in, and every expected address is put together from it, so a build
// with another host needs no change here.
const QString kHost = QStringLiteral(TESSELLOR_TEST_MAKER_HOST);

// One request the box made to the desktop, as the shell hook received it. The target is a web
// address or a file path, depending on the action.
struct ShellCall {
    platform::ShellAction action;
    QString target;
};

// One message box the code asked for. The hook stores it in place of a window that would wait for
// a click.
struct Message {
    QString caption;
    QString text;
    platform::MessageIcon icon;
};

// The strongest green and red in a rectangle of an image given in window coordinates.
QPair<int, int> strongestGreenAndRed(const QImage& image, const QRect& area) {
    // Callers give logical window coordinates, while pixelColor counts device pixels, so the
    // corners are scaled by the image's own ratio.
    const qreal ratio = image.devicePixelRatio();
    int green = 0;
    int red = 0;
    // QRect::bottom() and right() are inclusive, hence the <=. At ratio 1 a cell at 16, 60 of 8 by
    // 12 covers columns 16 to 23 and rows 60 to 71.
    for (int y = int(area.top() * ratio); y <= int(area.bottom() * ratio); ++y) {
        for (int x = int(area.left() * ratio); x <= int(area.right() * ratio); ++x) {
            const QColor colour = image.pixelColor(x, y);
            // Each channel keeps its own maximum, so the two results may come from different
            // pixels.
            green = std::max(green, colour.green());
            red = std::max(red, colour.red());
        }
    }
    // The first value is green and the second red; the tests rely on this order when they read
    // first and second.
    return {green, red};
}

// Sends one mouse event at a global position, straight to the widget and handled before the call
// returns. Drags need this because the window moves under the mouse: the local position is worked
// out anew from the widget's current place for each event, while the global one stays what the
// test asked for.
void sendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, const QPoint& global) {
    // Follows Qt's convention for mouse events: a release reports no button still held, and a move
    // reports the held button in the set of buttons while its own button is NoButton.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, widget->mapFromGlobal(global), global,
                      type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

}  // namespace

// Each private slot is a test or a Qt Test hook, and a slot ending in _data supplies the rows for
// the test of the same name. The vectors below are the only state that tests share.
class AboutBoxTest : public QObject {
    Q_OBJECT

private:
    // Filled by the shell hook in call order and emptied by init, so a test can compare the exact
    // number of requests.
    std::vector<ShellCall> m_shell;
    // Filled by the message box hook, and emptied by init as well.
    std::vector<Message> m_messages;
    bool m_desktopOpens = true;  // whether the desktop has something to open a target with

private slots:
    void initTestCase() {
        // The texts come first because the boxes built later show them: the second one in the
        // window title, and together with the version in Label2.
        platform::setAppTexts({"QUORBEL", "Tessellor", "QUORBEL - Tessellor", "1.4"});
        // The hook's return value is the desktop's answer: true when something opened the target.
        // With false, links() expects a warning.
        platform::setShellHook([this](platform::ShellAction action, const std::string& target) {
            m_shell.push_back({action, QString::fromStdString(target)});
            return m_desktopOpens;
        });
        // The lambda captures this and sits in a process-wide hook, so it has to be removed before
        // the fixture goes away.
        platform::setMessageBoxHook([this](const std::string& caption, const std::string& text,
                                           platform::MessageIcon icon) {
            m_messages.push_back(
                {QString::fromStdString(caption), QString::fromStdString(text), icon});
        });
    }

    void cleanupTestCase() {
        // An empty function removes the hook, which would otherwise go on pointing at a destroyed
        // fixture.
        platform::setShellHook({});
        platform::setMessageBoxHook({});
    }

    // Qt Test calls this before every test and every data row, so a row that turned m_desktopOpens
    // off cannot affect the next one.
    void init() {
        m_shell.clear();
        m_messages.clear();
        m_desktopOpens = true;
    }

    void controlsAndTexts() {
        QWidget owner;
        // The owner needs an icon of its own, because Image1 is expected to show the owner's icon
        // further down.
        owner.setWindowIcon(QIcon(QStringLiteral(":/dialogs/like.svg")));
        TAboutBox box(&owner);
        QCOMPARE(box.windowTitle(), QStringLiteral("About Tessellor"));
        QCOMPARE(box.size(), QSize(446, 374));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(box.minimumSize(), box.maximumSize());
        QVERIFY(box.windowFlags().testFlag(Qt::Tool));
        QCOMPARE(box.Label2->text(), QStringLiteral("Tessellor 1.4"));
        QVERIFY(box.Label2->wordWrap());
        QCOMPARE(box.BitBtn1->text(), QStringLiteral("OK"));
        QCOMPARE(box.BitBtn2->text(), QStringLiteral("Info"));
        QVERIFY(!box.BitBtn2->icon().isNull());
        QCOMPARE(box.Label5->text(), kHost);
        QCOMPARE(box.Label5->toolTip(), QStringLiteral("http://") + kHost + QStringLiteral("/"));
        QVERIFY(box.Label5->font().underline());
        QCOMPARE(box.Label5->palette().color(QPalette::WindowText), QColor(0, 255, 0));
        QCOMPARE(box.Label5->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!box.Image1->pixmap().isNull());  // the owner's icon

        QStringList items;
        for (const QAction* action : box.PopupMenu1->actions())
            items << action->objectName() + QLatin1Char('=') + action->text();
        // The lists are compared in order, so this checks the order of the menu entries as well as
        // their object names and texts.
        QCOMPARE(items,
                 (QStringList{"Credits1=Acknowledgements...", "Howtouninstall1=How to uninstall...",
                              "LicensePrivacyPolicy1=License..."}));

        const std::vector<std::pair<const char*, QRect>> layout{
            {"Panel1", {48, 42, 350, 291}},   {"Image2", {3, 4, 344, 105}},
            {"Bevel1", {9, 122, 34, 34}},     {"Image1", {10, 123, 32, 32}},
            {"Label2", {49, 122, 290, 40}},   {"BitBtn1", {49, 226, 122, 33}},
            {"BitBtn2", {177, 226, 122, 33}}, {"PanelEgg", {61, 77, 324, 220}},
            {"ImageEgg", {2, 3, 320, 214}}};
        // Widgets are looked up by object name, so renaming one fails here even if its place is
        // unchanged. Each rectangle is relative to the widget's parent.
        for (const auto& [name, geometry] : layout) {
            const QWidget* widget = box.findChild<QWidget*>(QLatin1String(name));
            QVERIFY2(widget, name);
            QCOMPARE(widget->geometry(), geometry);
        }
        QCOMPARE(box.Label5->parentWidget(), box.Panel1);
        QCOMPARE(box.Label5->width(), box.Panel1->width() - 8);
        // Label5 has to fit between the buttons and the lower edge of the panel. BitBtn1 starts at
        // 226 and is 33 high, so its last row is 258 and the label starts at 259 or lower. The
        // panel is 291 high, so the label ends at 289 or higher up.
        QVERIFY(box.Label5->geometry().bottom() < box.Panel1->height() - 1);
        QVERIFY(box.Label5->geometry().top() > box.BitBtn1->geometry().bottom());
        QCOMPARE(box.Label2->font().pixelSize(), 16);
        QCOMPARE(box.BitBtn1->font().pixelSize(), 16);
        QCOMPARE(box.Label5->font().pixelSize(), 11);

        // isHidden rather than isVisible, since the box has not been shown and isVisible would be
        // false for every control in it.
        QVERIFY(box.PanelEgg->isHidden());
        // The content lies above the hidden picture.
        const QObjectList children = box.children();
        // Qt stacks sibling widgets in the order of children(), with later ones on top, so the
        // lower index lies underneath.
        QVERIFY(children.indexOf(box.PanelEgg) < children.indexOf(box.Panel1));
        QVERIFY(box.Image2->hasPicture());
        QVERIFY(box.ImageEgg->hasPicture());

        // The rain timer runs from construction, while the slide timer waits for a double click on
        // Image1.
        QVERIFY(box.tmTimer->isActive());
        QCOMPARE(box.tmTimer->interval(), 50);
        QVERIFY(!box.TimerEgg->isActive());
        QCOMPARE(box.TimerEgg->interval(), 5);
        QCOMPARE(box.rain().matrixChars(), std::string("quorbel"));
    }

    void rainRunsAndKeepsItsGrid() {
        TAboutBox box;
        // Before the first show the outer size is the client size.
        QCOMPARE(box.rain().matrixWidth(), 446 / 8);
        QCOMPARE(box.rain().matrixHeight(), 374 / 12);
        // Two drops for each of the 55 columns, 110 in all.
        QCOMPARE(box.rain().drops().size(), std::size_t(2 * 55));
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Runs the event loop until the timer has drawn at least four frames. At 50 ms a frame
        // that takes about 200 ms.
        QTRY_VERIFY(box.rain().frameCount() > 3);
        // Showing the window can add a frame around the client area; the grid must keep the width
        // it had before.
        QCOMPARE(box.rain().matrixWidth(), 55);
    }

    void rainIsDrawnAroundTheContentOnly() {
        TAboutBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Without the timer the explicit tick below is the only one, so the drops are where the
        // test put them.
        box.tmTimer->stop();
        // With a single character to choose from, the glyph in a cell no longer depends on chance,
        // and neither does its brightness.
        box.rain().setMatrixChars("q");
        // One drop in the open border, one under the content's black middle.
        box.rain().drops() = {TDrop{2, 5, 1, 99}, TDrop{43, 18, 1, 99}};
        // Draws one frame straight away instead of waiting for the timer.
        box.tmTimerTimer();

        // Cells turned into pixels: column 2 and row 5 give 2 * 8 = 16 and 5 * 12 = 60. The trail
        // is the cell one row up, at 48. Column 43 and row 18 give 344 and 216, inside Panel1,
        // which covers 48 to 397 across and 42 to 332 down.
        const QRect head(16, 60, 8, 12);
        const QRect trail(16, 48, 8, 12);
        const QRect hidden(344, 216, 8, 12);
        const QImage& surface = box.rainSurface();
        // Both heads are bright on the surface, so the second drop is really drawn. Its absence
        // from the window further down is then due to the content covering it.
        QVERIFY(strongestGreenAndRed(surface, head).first >= 150);
        QVERIFY(strongestGreenAndRed(surface, hidden).first >= 150);
        const auto trailColours = strongestGreenAndRed(surface, trail);
        // The trail is dimmer than the head but still visible, and it has less red than green, so
        // it is tinted green and not grey.
        QVERIFY(trailColours.first >= 40 && trailColours.first <= 84);
        QVERIFY(trailColours.second < trailColours.first);

        // grab() paints the window with its child widgets, so unlike the bare surface it shows
        // what covers the rain.
        const QImage shown = box.grab().toImage();
        QVERIFY(strongestGreenAndRed(shown, head).first >= 150);
        QVERIFY(strongestGreenAndRed(shown, hidden).first < 60);
        // No drop was placed in the corner cell, and the background there has no green at all.
        QCOMPARE(strongestGreenAndRed(shown, QRect(0, 0, 8, 12)).first, 0);
    }

    void links_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("what");
        // Label5 and the uninstall page use http and the credits page https. The test compares
        // whole strings, so the scheme and the final slash count.
        const QString site = QStringLiteral("http://%1/").arg(kHost);
        const QString credits =
            QStringLiteral("https://%1/blog/credits-and-acknowledgements/").arg(kHost);
        const QString uninstall =
            QStringLiteral("http://%1/blog/how-to-uninstall-quorbel-software/").arg(kHost);
        for (const bool opens : {true, false}) {
            // This suffix becomes part of the row's tag, and links() looks for the words "nothing
            // opens" in the tag to decide how the desktop answers. Change both places together.
            const char* how = opens ? "" : ", nothing opens it";
            QTest::addRow("site link%s", how) << "Label5" << site << "The site";
            QTest::addRow("acknowledgements%s", how) << "Credits1" << credits << "The page";
            QTest::addRow("how to uninstall%s", how)
                << "Howtouninstall1" << uninstall << "The page";
        }
    }

    // Each link hands its address to the desktop; when nothing there opens it, a warning names
    // the address instead of nothing happening.
    void links() {
        QFETCH(QString, control);
        QFETCH(QString, address);
        QFETCH(QString, what);
        // Has to be set before the click, because the hook returns the value while the click is
        // being handled.
        m_desktopOpens = !QString(QTest::currentDataTag()).contains("nothing opens");
        TAboutBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // The control column names either a menu action or a label. Actions are tried first and
        // triggered without opening the menu; any other name is clicked as a widget.
        if (auto* action = box.findChild<QAction*>(control))
            action->trigger();
        else
            QTest::mouseClick(box.findChild<QWidget*>(control), Qt::LeftButton);
        // Exactly one request, also when the desktop refuses it, so there is no second attempt.
        // The check must precede m_shell[0], as a failed QCOMPARE leaves the function.
        QCOMPARE(m_shell.size(), std::size_t(1));
        QCOMPARE(m_shell[0].action, platform::ShellAction::OpenWebAddress);
        QCOMPARE(m_shell[0].target, address);
        QVERIFY(box.isVisible());
        if (m_desktopOpens) {
            QVERIFY(m_messages.empty());
            return;
        }
        QCOMPARE(m_messages.size(), std::size_t(1));
        QCOMPARE(m_messages[0].caption, QStringLiteral("Warning"));
        // The what column starts the second sentence, for example "The page is at:", and the
        // address follows after two carriage returns.
        QCOMPARE(m_messages[0].text, "No program on this system opens web addresses. " + what +
                                         " is at:\r\r" + address);
        QCOMPARE(m_messages[0].icon, platform::MessageIcon::Warning);
    }

    void licence_data() {
        QTest::addColumn<QString>("present");  // "file", "folder" or ""
        QTest::newRow("present") << "file";
        QTest::newRow("missing") << "";
        // A folder called license.txt exists but cannot be shown as a file, so this row is
        // expected to end like the missing one.
        QTest::newRow("a folder of that name") << "folder";
    }

    void licence() {
        QFETCH(QString, present);
        // Deletes itself with its contents when the test ends, so it has to live until after the
        // trigger.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("license.txt"));
        if (present == QLatin1String("file")) {
            // The file closes at the end of this block, so its contents are on disk before the box
            // looks for it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("terms\n");
        } else if (present == QLatin1String("folder")) {
            QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("license.txt")));
        }
        TAboutBox box;
        // Replaces the folder in which the box looks for license.txt, so the result does not
        // depend on where the test program lies.
        box.setProgramFolder(folder.path());
        box.LicensePrivacyPolicy1->trigger();
        if (present == QLatin1String("file")) {
            QCOMPARE(m_shell.size(), std::size_t(1));
            QCOMPARE(m_shell[0].action, platform::ShellAction::OpenFileInDefaultViewer);
            QCOMPARE(m_shell[0].target, path);
            QVERIFY(m_messages.empty());
        } else {
            // The box has to find out for itself that there is no file. Leaving it to the desktop
            // would show up here as a request.
            QVERIFY(m_shell.empty());
            QCOMPARE(m_messages.size(), std::size_t(1));
            QCOMPARE(m_messages[0].caption, QStringLiteral("License"));
            QCOMPARE(m_messages[0].text, QStringLiteral("File not found!"));
            QCOMPARE(m_messages[0].icon, platform::MessageIcon::Error);
        }
    }

    void licenceLiesBesideTheProgram() {
        TAboutBox box;
        // Uses the program folder of the build instead of a temporary one, so this fails when the
        // build does not put the licence there.
        box.setProgramFolder(QStringLiteral(TESSELLOR_TEST_PROGRAM_DIR));
        box.LicensePrivacyPolicy1->trigger();
        QCOMPARE(m_shell.size(), std::size_t(1));
        // Opens the very path handed to the desktop and reads it, which proves that the path leads
        // to the real licence text.
        QFile terms(m_shell[0].target);
        QVERIFY(terms.open(QIODevice::ReadOnly));
        QVERIFY(terms.readAll().contains("QUORBEL"));
    }

    void licenceFolderFollowsTheLayout_data() {
        QTest::addColumn<QStringList>("licences");  // folders under the root holding one
        QTest::addColumn<QString>("expected");
        QTest::newRow("build tree") << QStringList{"bin"} << "bin";
        QTest::newRow("installed") << QStringList{"share/tessellor"} << "share/tessellor";
        QTest::newRow("beside wins") << QStringList{"bin", "share/tessellor"} << "bin";
        // With no licence anywhere the program's own folder is still the answer, so the caller
        // gets a usable path and can report the file as missing.
        QTest::newRow("nowhere") << QStringList{} << "bin";
    }

    void licenceFolderFollowsTheLayout() {
        QFETCH(QStringList, licences);
        QFETCH(QString, expected);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // The program folder exists in each row, even where it holds no licence.
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("bin")));
        for (const QString& folder : licences) {
            QVERIFY(QDir(root.path()).mkpath(folder));
            QFile file(QDir(root.filePath(folder)).filePath(QStringLiteral("license.txt")));
            // Opening for writing creates an empty file, and its presence is all this test needs.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The paths are compared as text, so the result must be spelled plainly: from root/bin to
        // root/share/tessellor, without any ".." left in it.
        QCOMPARE(licenceFolderFor(root.filePath(QStringLiteral("bin"))), root.filePath(expected));
    }

    // Closing a popup by clicking its button also delivers that click to the button, which would
    // open the menu again. The box ignores one click within 100 ms of the menu closing. The test
    // steps a clock of its own through that window.
    void infoMenuOpensAndASecondClickClosesIt() {
        TAboutBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        std::uint32_t now = 50000;
        std::vector<QPoint> shownAt;
        box.setTickSource([&] { return now; });
        // Stands where the blocking popup would be: it notes the position and moves the clock on,
        // as if the menu had been open for 700 ms. A failed QCOMPARE in here leaves just the
        // lambda, and the missing entry in shownAt then fails the test.
        box.setMenuShower([&](QMenu* menu, const QPoint& at) {
            QCOMPARE(menu, box.PopupMenu1);
            shownAt.push_back(at);
            now += 700;  // the menu stays open a while
        });

        QTest::mouseClick(box.BitBtn2, Qt::LeftButton);
        QCOMPARE(shownAt.size(), std::size_t(1));
        // The menu opens with its corner at the lower left of the button, in screen coordinates.
        QCOMPARE(shownAt[0], box.BitBtn2->mapToGlobal(QPoint(0, box.BitBtn2->height())));

        // The menu opened at 50000 and closed at 50700, so this click at 50740 comes 40 ms after
        // closing and is ignored.
        now += 40;  // the click that closed the menu reaches the button
        QTest::mouseClick(box.BitBtn2, Qt::LeftButton);
        QCOMPARE(shownAt.size(), std::size_t(1));

        // At 50750 only 50 ms have passed since closing, yet the menu must open. The ignored click
        // therefore uses up the lock, and time alone does not decide.
        now += 10;  // the next click opens it again
        QTest::mouseClick(box.BitBtn2, Qt::LeftButton);
        QCOMPARE(shownAt.size(), std::size_t(2));

        // That menu closed at 51450 and this click comes at 51600. After 150 ms it counts as a new
        // click.
        now += 150;  // closed some other way, clicked later than 100 ms
        QTest::mouseClick(box.BitBtn2, Qt::LeftButton);
        QCOMPARE(shownAt.size(), std::size_t(3));
    }

    void closes_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("escape");
        QTest::newRow("OK") << "BitBtn1" << false;
        QTest::newRow("Escape on OK") << "BitBtn1" << true;
        // Escape must close the box from either button, whichever has the focus.
        QTest::newRow("Escape on Info") << "BitBtn2" << true;
    }

    void closes() {
        QFETCH(QString, button);
        QFETCH(bool, escape);
        TAboutBox box;
        box.show();
        // Waits for an active window and not just a visible one, since keyboard focus depends on
        // it.
        QVERIFY(QTest::qWaitForWindowActive(&box));
        auto* target = box.findChild<QPushButton*>(button);
        target->setFocus();
        if (escape)
            QTest::keyClick(target, Qt::Key_Escape);
        else
            QTest::mouseClick(target, Qt::LeftButton);
        QVERIFY(!box.isVisible());
    }

    void hiddenPictureSlidesOutAndBack() {
        TAboutBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Where the panel must be again once the picture has been closed.
        const QPoint home = box.Panel1->pos();

        QTest::mouseDClick(box.Image1, Qt::LeftButton);
        QVERIFY(box.TimerEgg->isActive());
        QVERIFY(box.PanelEgg->isVisible());
        // Double clicks during the slide change nothing.
        QTest::mouseDClick(box.ImageEgg, Qt::LeftButton);
        QVERIFY(box.PanelEgg->isVisible());
        // Kept to show that the second double click on Image1 neither stops the slide nor sends
        // the panel back to its start.
        const int sliding = box.Panel1->x();
        QTest::mouseDClick(box.Image1, Qt::LeftButton);
        QVERIFY(box.TimerEgg->isActive());
        QVERIFY(box.Panel1->x() >= sliding);

        // From 48 to 448 in steps of 5 takes 80 ticks of 5 ms, about 400 ms at best. The long
        // limit leaves room for slow machines.
        QTRY_VERIFY_WITH_TIMEOUT(!box.TimerEgg->isActive(), 10000);
        // Steps of 5 from 48 until it passes the client width of 446.
        QCOMPARE(box.Panel1->pos(), QPoint(448, 42));
        QVERIFY(box.PanelEgg->isVisible());

        // With the slide over, the same double click that was ignored before now closes the
        // picture. The panel is back at once, without a slide, as the idle timer shows.
        QTest::mouseDClick(box.ImageEgg, Qt::LeftButton);
        QVERIFY(box.PanelEgg->isHidden());
        QCOMPARE(box.Panel1->pos(), home);
        QVERIFY(!box.TimerEgg->isActive());
    }

    void dragMovesTheWindowByTheMouseMovement() {
        TAboutBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.move(100, 100);
        // The window system may carry out a move later, so the position is waited for. The start
        // point below depends on it.
        QTRY_COMPARE(box.pos(), QPoint(100, 100));

        // A right-button press does not start a drag.
        const QPoint start = box.Label2->mapToGlobal(QPoint(5, 5));
        sendMouse(box.Label2, QEvent::MouseButtonPress, Qt::RightButton, start);
        sendMouse(box.Label2, QEvent::MouseMove, Qt::RightButton, start + QPoint(30, 30));
        sendMouse(box.Label2, QEvent::MouseButtonRelease, Qt::RightButton, start + QPoint(30, 30));
        QCOMPARE(box.pos(), QPoint(100, 100));

        // Each position is the start plus the distance from the press, not from the last move: 100
        // + 30 and 100 - 20 give 130, 80, then 100 + 25 and 100 - 10 give 125, 90. Adding up the
        // moves would end at 155, 70.
        sendMouse(box.Label2, QEvent::MouseButtonPress, Qt::LeftButton, start);
        sendMouse(box.Label2, QEvent::MouseMove, Qt::LeftButton, start + QPoint(30, -20));
        QTRY_COMPARE(box.pos(), QPoint(130, 80));
        sendMouse(box.Label2, QEvent::MouseMove, Qt::LeftButton, start + QPoint(25, -10));
        QTRY_COMPARE(box.pos(), QPoint(125, 90));
        sendMouse(box.Label2, QEvent::MouseButtonRelease, Qt::LeftButton, start + QPoint(25, -10));
        // After the release the box must have forgotten the drag, so a move without a button
        // leaves it in place.
        sendMouse(box.Label2, QEvent::MouseMove, Qt::NoButton, start + QPoint(90, 90));
        QCOMPARE(box.pos(), QPoint(125, 90));
    }
};

// Supplies main with a QApplication. The moc file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_MAIN(AboutBoxTest)
#include "about_box_test.moc"
