#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/tessellor_application.h"
#include "platform/app_texts.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "support/built_formats.h"
#include "support/message_recorder.h"
#include "support/scripted_dialogs.h"
#include "support/test_window.h"

using tessellor::app::TAppForm;
namespace platform = tessellor::platform;

namespace {

// One request to the desktop, as the hook installed in init received it: what was asked for and
// the path or address it was asked about. Nothing is opened, so the targets need not exist.
struct ShellCall {
    platform::ShellAction action;
    std::string target;
};

// Lists a menu as captions in order, "-" for separators, "[x]" / "[ ]" for check items and
// "(off)" for disabled ones; submenus as "Caption>".
QStringList describe(const QMenu* menu) {
    // The marks are appended in a fixed order: submenu, check state, disabled. A checked but
    // disabled item thus reads "Update Notifications [x] (off)", and expected lists must spell it
    // the same way.
    QStringList entries;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            entries << QStringLiteral("-");
            continue;
        }
        // The text is taken as it stands, so a mnemonic ampersand added to a caption would show up
        // here and break the comparison.
        QString entry = action->text();
        if (action->menu())
            entry += QLatin1Char('>');
        if (action->isCheckable())
            entry += action->isChecked() ? " [x]" : " [ ]";
        if (!action->isEnabled())
            entry += " (off)";
        entries << entry;
    }
    return entries;
}

// Gives the shortcut as the user reads it, for example "Del" for the delete key. The spelling
// follows the platform, and the expected texts use the Linux form.
QString describeShortcut(const QAction* action) {
    return action->shortcut().toString(QKeySequence::NativeText);
}

// Returns the paths in list order as raw bytes. They stay std::string because a file name need not
// be valid UTF-8, and a trip through QString could change it.
std::vector<std::string> rowPaths(const TAppForm& form) {
    std::vector<std::string> paths;
    for (int i = 0; i < form.ListView1->topLevelItemCount(); ++i)
        paths.push_back(tessellor::app::SourceListView::pathOf(form.ListView1->topLevelItem(i)));
    return paths;
}

// Joins the three columns with bars, as in "path|width|height", so that two windows can be
// compared by what they show. rowPaths compares the exact paths behind the rows instead.
QStringList rowTexts(const TAppForm& form) {
    QStringList rows;
    for (int i = 0; i < form.ListView1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = form.ListView1->topLevelItem(i);
        rows << row->text(0) + "|" + row->text(1) + "|" + row->text(2);
    }
    return rows;
}

// Finds a menu by its exact caption and gives nullptr if the menu bar has none. The callers hand
// the result straight to describe or subMenu, which dereference it, so the caption asked for has
// to exist.
const QMenu* topMenu(const TAppForm& form, const QString& caption) {
    for (const QAction* action : form.menuBar()->actions()) {
        if (action->text() == caption)
            return action->menu();
    }
    return nullptr;
}

// Same search one level down. The caption is the bare one, "Edge Tiles", without the ">" that
// describe adds to its own output.
const QMenu* subMenu(const QMenu* menu, const QString& caption) {
    for (const QAction* action : menu->actions()) {
        if (action->text() == caption)
            return action->menu();
    }
    return nullptr;
}

// A receiver whose handler fails, as a command's handler may.
class FailingReceiver : public QObject {
protected:
    // Throws for QEvent::User alone. Other events still go to QObject, so the receiver otherwise
    // behaves like an ordinary object.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw std::runtime_error("Cannot read picture \"x.png\"");
        return QObject::event(e);
    }
};

}  // namespace

// The fixture. Qt calls init before and cleanup after each test function, and once per data row
// for the data-driven ones, so no row sees controls another row has changed. A slot whose name
// ends in _data fills the table for the slot it is named after.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Owned by the fixture and destroyed first in cleanup, while the recorder and the shell hook
    // it may still call are in place.
    std::unique_ptr<TAppForm> m_form;
    std::unique_ptr<tessellor::testing::MessageRecorder> m_recorder;
    // Filled by the shell hook in the order of the calls and emptied in init.
    std::vector<ShellCall> m_shellCalls;
    bool m_desktopOpens = true;  // whether the desktop has a program for what it is handed
    // Class names of the dialogs handed to the dialog runner, in the order they were asked for.
    QStringList m_shownDialogs;

private slots:
    // Sets up in a fixed order: the recorder, the shell hook and fresh settings come before the
    // window, so anything its constructor does already meets them. The window is shown last, once
    // its dialogs are replaced too.
    void init() {
        m_shellCalls.clear();
        m_desktopOpens = true;
        m_shownDialogs.clear();
        m_recorder = std::make_unique<tessellor::testing::MessageRecorder>();
        // The hook reads m_desktopOpens at the time of the call, so a test can change the answer
        // after init has run. It captures this, which is why cleanup has to take it out again.
        platform::setShellHook([this](platform::ShellAction a, const std::string& t) {
            m_shellCalls.push_back({a, t});
            return m_desktopOpens;
        });
        // Comes before the window is constructed, so that settings left by an earlier test cannot
        // alter the defaults checked here.
        tessellor::testing::useFreshSettings();
        m_form = std::make_unique<TAppForm>();
        // The timer is checked and stopped before anything runs the event loop. The wait for the
        // window at the end of init does process events, and a timer still running could fire
        // there or later in a slow test.
        QVERIFY(m_form->TimerChecker->isActive());
        QCOMPARE(m_form->TimerChecker->interval(), 1000);
        m_form->TimerChecker->stop();  // no update check from these tests
        m_form->setFileDialogs(std::make_unique<tessellor::testing::ScriptedDialogs>());
        // Stands in for running a dialog modally, which would block the test with nobody to close
        // it. The 0 returned equals QDialog::Rejected, so the window sees each dialog as
        // cancelled.
        m_form->setDialogRunner([this](QDialog& dialog) {
            m_shownDialogs << dialog.metaObject()->className();
            return 0;
        });
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    // Undoes init from the window outwards. The hook goes last, replaced by an empty one, since it
    // points into this fixture and is held outside it.
    void cleanup() {
        m_form.reset();
        m_recorder.reset();
        platform::setShellHook({});
    }

    // The full title is the company and the product joined by " - ", and the window caption has to
    // match it. A change to either name therefore touches several of these lines.
    void captionAndProcessTexts() {
        QCOMPARE(m_form->windowTitle(), QStringLiteral("QUORBEL - Tessellor"));
        QCOMPARE(m_form->objectName(), QStringLiteral("AppForm"));
        QCOMPARE(platform::AppCompany(), std::string("QUORBEL"));
        QCOMPARE(platform::AppProduct(), std::string("Tessellor"));
        QCOMPARE(platform::AppTitle(), std::string("QUORBEL - Tessellor"));
        QCOMPARE(platform::AppVersion(), std::string("1.4"));
        QVERIFY(m_form->acceptDrops());
    }

    void controlDefaults_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("enabled");

        // Adds one table row under the control's object name. An empty caption means that the
        // control has no text to check, and enabled is true unless the row says otherwise.
        const auto row = [](const char* name, const char* caption, bool visible,
                            bool enabled = true) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(caption)
                                << visible << enabled;
        };
        row("ToolBar1", "", true);
        row("ToolButton1", "Add File", true);
        row("ToolButton2", "Add Folder", true);
        row("ToolButton4", "Feedback", true);
        row("ToolButton5", "About", true);
        row("ToolButton6", "Help", true);
        row("ListView1", "", true);
        row("Splitter1", "", false);
        row("Image1", "", false);
        row("GroupBox1", "Exclude Margins", false);
        row("PageControl1", "", true);
        row("TabSheet1", "Split by Grid Layout", true);
        row("TabSheet2", "Split by Dimensions", false);  // a page behind the first
        row("Inverse1", "Inverse", true);
        row("MakeOutputSizesEqual", "Equal Output Dimensions", true);
        row("Button1", "Split All", true);
        // Hidden although nothing hides the button itself: it sits on the page that is not in
        // front.
        row("Button2", "Split All", false);
        row("ComboBox1", "Pixels", false, false);
        row("StatusBar1", "", true);
    }

    void controlDefaults() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(bool, visible);
        QFETCH(bool, enabled);
        // Looked up by object name rather than through the member, so the names set on the
        // controls are checked along with their state.
        auto* control = m_form->findChild<QWidget*>(name);
        QVERIFY2(control, qPrintable(name));
        // isVisibleTo asks whether the control would show whenever the window does. It takes
        // hidden parents in between into account, so controls on the back page count as not
        // visible.
        QCOMPARE(control->isVisibleTo(m_form.get()), visible);
        QCOMPARE(control->isEnabled(), enabled);
        if (caption.isEmpty())
            return;
        QString actual;
        // The caption lives in a different property for each kind of control, so the type decides
        // where to read it. What is neither button, group nor combo box is taken for a page of
        // PageControl1; for any other widget indexOf gives -1, the tab text is empty and the
        // comparison fails.
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            actual = button->text();
        else if (auto* group = qobject_cast<QGroupBox*>(control))
            actual = group->title();
        else if (auto* combo = qobject_cast<QComboBox*>(control))
            actual = combo->currentText();
        else
            actual = m_form->PageControl1->tabText(m_form->PageControl1->indexOf(control));
        QCOMPARE(actual, caption);
    }

    void spinEditRanges_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("value");
        // Counts and tile sizes start at 1, since a grid with no columns or a tile without width
        // cuts nothing. Margins start at 0, which is also their default and leaves the picture
        // whole.
        QTest::newRow("columns") << "SpinEdit1" << 1 << 3;
        QTest::newRow("rows") << "SpinEdit2" << 1 << 4;
        QTest::newRow("tile width") << "SpinEdit3" << 1 << 100;
        QTest::newRow("tile height") << "SpinEdit4" << 1 << 100;
        QTest::newRow("left") << "SpinEditLeft" << 0 << 0;
        QTest::newRow("right") << "SpinEditRight" << 0 << 0;
        QTest::newRow("top") << "SpinEditTop" << 0 << 0;
        QTest::newRow("bottom") << "SpinEditBottom" << 0 << 0;
    }

    void spinEditRanges() {
        QFETCH(QString, name);
        QFETCH(int, minimum);
        QFETCH(int, value);
        auto* spin = m_form->findChild<QSpinBox*>(name);
        QVERIFY2(spin, qPrintable(name));
        QCOMPARE(spin->minimum(), minimum);
        QCOMPARE(spin->maximum(), 999999999);
        QCOMPARE(spin->value(), value);
    }

    void layoutOrder() {
        // Margin boxes left to right, then the grid page's controls left to right.
        const QStringList margins{"SpinEditLeft", "SpinEditRight", "SpinEditTop", "SpinEditBottom"};
        const QStringList grid{"SpinEdit1", "SpinEdit2", "Inverse1", "MakeOutputSizesEqual",
                               "Button1"};
        // The group is hidden by default, and a layout gives hidden widgets no place. It has to be
        // shown before positions are read.
        m_form->GroupBox1->show();
        for (const QStringList& names : {margins, grid}) {
            // Starts afresh for each list, because x() counts from a widget's own parent and the
            // two lists sit in different ones. With -1 the first control may stand at 0.
            int lastX = -1;
            for (const QString& name : names) {
                auto* w = m_form->findChild<QWidget*>(name);
                QVERIFY(w->x() > lastX);
                lastX = w->x();
            }
        }
        // Work area, then margins, then pages, from top to bottom.
        QVERIFY(m_form->ListView1->mapTo(m_form.get(), QPoint()).y() <
                m_form->GroupBox1->mapTo(m_form.get(), QPoint()).y());
        QVERIFY(m_form->GroupBox1->mapTo(m_form.get(), QPoint()).y() <
                m_form->PageControl1->mapTo(m_form.get(), QPoint()).y());
        QCOMPARE(m_form->GroupBox1->height(), 50);
        QCOMPARE(m_form->PageControl1->currentIndex(), 0);
        QVERIFY(m_form->Button1->font().bold());
        QVERIFY(m_form->Button2->font().bold());
        QCOMPARE(m_form->StatusBar1Panel->width(), 500);
        QCOMPARE(m_form->statusText(), QString());
        QCOMPARE(m_form->Image1->width(), 217);
        QCOMPARE(m_form->ComboBox1->count(), 4);
        QCOMPARE(m_form->ComboBox1->itemText(3), QStringLiteral("Millimeters"));
    }

    void listColumns() {
        const auto* list = m_form->ListView1;
        QCOMPARE(list->columnCount(), 3);
        const QStringList headers{"Image File", "Width", "Height"};
        // The name column takes whatever width is left, so its size depends on the window and only
        // its stretch mode can be checked. The two size columns have a fixed start width.
        for (int c = 0; c < 3; ++c)
            QCOMPARE(list->headerItem()->text(c), headers[c]);
        QCOMPARE(list->header()->sectionSize(1), 100);
        QCOMPARE(list->header()->sectionSize(2), 100);
        QCOMPARE(list->header()->sectionResizeMode(0), QHeaderView::Stretch);
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(list->font().pointSize(), 14);
        QCOMPARE(m_form->font().pointSize(), 8);
    }

    void menus() {
        const QStringList top{"File", "Select", "Settings", "Social", "Help"};
        QStringList actual;
        for (const QAction* a : m_form->menuBar()->actions())
            actual << a->text();
        QCOMPARE(actual, top);

        QCOMPARE(describe(topMenu(*m_form, "File")),
                 (QStringList{"Add File...", "Add Folder...", "-", "Exit"}));
        QCOMPARE(describe(topMenu(*m_form, "Select")),
                 (QStringList{"Select All", "Select None", "-", "Invert Selection"}));
        // Check marks are part of the expected texts, so these lists also fix the default
        // settings: the first choice in each of the Edge Tiles and Existing Tiles submenus is on
        // and its alternatives are off.
        const QMenu* settings = topMenu(*m_form, "Settings");
        QCOMPARE(
            describe(settings),
            (QStringList{"Exclude Margins [ ]", "Output Filename>", "Output Format>", "Quality...",
                         "-", "Overlap...", "Edge Tiles>", "Existing Tiles>", "Write Manifest [ ]",
                         "-", "Apply Orientation [x]", "Keep Source Details [x]",
                         "Snap Lines to JPEG Blocks [ ]", "-", "Reset Tile Options"}));
        QCOMPARE(describe(subMenu(settings, "Output Filename")),
                 (QStringList{"Add Number Padding [x]", "Pattern..."}));
        QCOMPARE(describe(subMenu(settings, "Edge Tiles")),
                 (QStringList{"Keep Smaller [x]", "Pad to Full Size [ ]", "Leave Out [ ]"}));
        QCOMPARE(describe(subMenu(settings, "Existing Tiles")),
                 (QStringList{"Rename [x]", "Skip [ ]"}));
        // Which formats appear depends on the build, so the full list is narrowed to the formats
        // built in. The entry without an extension stands for keeping the source's format.
        QCOMPARE(describe(subMenu(settings, "Output Format")),
                 tessellor::testing::ofBuiltFormats<QStringList>({{"", "Same as Source [x]"},
                                                                  {".jpg", "JPEG [ ]"},
                                                                  {".png", "PNG [ ]"},
                                                                  {".gif", "GIF [ ]"},
                                                                  {".tif", "TIFF [ ]"},
                                                                  {".bmp", "BMP [ ]"},
                                                                  {".webp", "WebP [ ]"},
                                                                  {".heic", "HEIC [ ]"},
                                                                  {".avif", "AVIF [ ]"},
                                                                  {".jxl", "JPEG XL [ ]"}}));
        const QMenu* social = topMenu(*m_form, "Social");
        QCOMPARE(describe(social), (QStringList{"Facebook>", "Instagram>", "Twitter>", "-",
                                                "Crop to Tile Shape [ ]"}));
        QCOMPARE(describe(subMenu(social, "Facebook")), QStringList{"3x3"});
        QCOMPARE(describe(subMenu(social, "Instagram")),
                 (QStringList{"3x1", "3x3", "3x4", "3x5", "3x6", "3x3 Portrait"}));
        QCOMPARE(describe(subMenu(social, "Twitter")), QStringList{"2x2"});
        // Update Notifications is checked but disabled here. It becomes available once the update
        // check has ended, and init stopped the timer before that check could begin.
        QCOMPARE(describe(topMenu(*m_form, "Help")),
                 (QStringList{"Online Help", "-", "Update Notifications [x] (off)", "-",
                              "Send Feedback...", "About..."}));
        QCOMPARE(m_form->Help1->shortcut(), QKeySequence(Qt::Key_F1));
        QCOMPARE(describe(m_form->PopupMenu1),
                 (QStringList{"Open with Explorer", "-", "Delete", "Delete All"}));
        for (const QAction* pictured :
             {m_form->MenuItem2, m_form->Help1, m_form->SendFeedback1, m_form->About1}) {
            QVERIFY2(!pictured->icon().isNull(), qPrintable(pictured->objectName()));
        }
    }

    void toolBar() {
        const struct {
            const char* name;
            const char* caption;
            const char* hint;
        } buttons[] = {{"ToolButton1", "Add File", "Add file(s) to the list"},
                       {"ToolButton2", "Add Folder", "Add a folder to the list"},
                       {"ToolButton4", "Feedback", "Show feedback form"},
                       {"ToolButton5", "About", "Show aboutbox"},
                       {"ToolButton6", "Help", "Online help"}};
        // The table lists the buttons from left to right, and each has to start further right than
        // the one before it.
        int lastX = -1;
        for (const auto& b : buttons) {
            auto* button = m_form->findChild<QToolButton*>(b.name);
            QVERIFY2(button, b.name);
            QCOMPARE(button->text(), QString::fromLatin1(b.caption));
            QCOMPARE(button->toolTip(), QString::fromLatin1(b.hint));
            QCOMPARE(button->height(), 84);
            QCOMPARE(button->iconSize(), QSize(64, 64));
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            QVERIFY(!button->icon().isNull());
            QVERIFY(button->x() > lastX);
            lastX = button->x();
        }
        QCOMPARE(m_form->ToolButton6->width(), 71);
        // ToolButton3 has no caption or hint to check. It is an 8 pixel wide gap between the add
        // buttons and the rest, so only its width and place matter.
        QCOMPARE(m_form->ToolButton3->width(), 8);
        QVERIFY(m_form->ToolButton3->x() > m_form->ToolButton2->x());
        QVERIFY(m_form->ToolButton3->x() < m_form->ToolButton4->x());
    }

    void toolButtonsInvokeTheirMenuItems() {
        const std::pair<QToolButton*, QAction*> pairs[] = {
            {m_form->ToolButton1, m_form->AddFile1},
            {m_form->ToolButton2, m_form->AddFolder1},
            {m_form->ToolButton4, m_form->SendFeedback1},
            {m_form->ToolButton5, m_form->About1},
            {m_form->ToolButton6, m_form->Help1}};
        for (const auto& [button, action] : pairs) {
            // The click runs the item's real handler as well, so the replaced dialogs and the
            // shell hook from init are what keep this loop from blocking or opening a browser.
            QSignalSpy triggered(action, &QAction::triggered);
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(triggered.count(), 1);
        }
        // Feedback and About are the two that go through the dialog runner, in click order. The
        // add commands use the file dialogs and Help goes to the shell hook, so neither leaves a
        // name here.
        QCOMPARE(m_shownDialogs, (QStringList{"tessellor::dialogs::TFeedbackForm",
                                              "tessellor::dialogs::TAboutBox"}));
    }

    void onlineHelpOpensTheProductsHelpPage_data() {
        QTest::addColumn<bool>("desktopOpens");
        QTest::newRow("browser") << true;
        QTest::newRow("nothing to open it with") << false;
    }

    // Without a browser the address is named, so the user can take it elsewhere.
    void onlineHelpOpensTheProductsHelpPage() {
        QFETCH(bool, desktopOpens);
        // Set before the key press, as the hook returns this value when the help command calls it.
        m_desktopOpens = desktopOpens;
        QTest::keyClick(m_form.get(), Qt::Key_F1);
        const QString address =
            QStringLiteral("http://" TESSELLOR_TEST_MAKER_HOST "/help/tessellor/");
        // The desktop is asked exactly once in both cases. Its answer decides whether the warning
        // follows, and the address in the warning must be the one that was tried.
        QCOMPARE(m_shellCalls.size(), std::size_t{1});
        QCOMPARE(m_shellCalls[0].action, platform::ShellAction::OpenWebAddress);
        QCOMPARE(QString::fromStdString(m_shellCalls[0].target), address);
        if (desktopOpens) {
            QVERIFY(m_recorder->messages.empty());
            return;
        }
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QCOMPARE(m_recorder->messages[0].caption, std::string("Warning"));
        QCOMPARE(QString::fromStdString(m_recorder->messages[0].text),
                 "No program on this system opens web addresses. The help is at:\r\r" + address);
    }

    void openWithExplorerShowsEachSelectedRow() {
        for (const char* path : {"/pics/a.png", "/pics/b.jpg", "/pics/c.gif"}) {
            m_form->ListView1->appendRow(QString::fromLatin1(path), "1", "1");
        }
        // With no row selected the command must do nothing, which is checked before any selection
        // is made.
        m_form->OpenwithExplorer1->trigger();
        QVERIFY(m_shellCalls.empty());

        // Selected in reverse on purpose of the check below: row 2 first, then row 0. The calls
        // must still come in list order, a.png before c.gif, and b.jpg must not appear.
        m_form->ListView1->topLevelItem(2)->setSelected(true);
        m_form->ListView1->topLevelItem(0)->setSelected(true);
        m_form->OpenwithExplorer1->trigger();
        QCOMPARE(m_shellCalls.size(), std::size_t{2});
        QCOMPARE(m_shellCalls[0].action, platform::ShellAction::ShowFileInFileManager);
        QCOMPARE(m_shellCalls[0].target, std::string("/pics/a.png"));
        QCOMPARE(m_shellCalls[1].target, std::string("/pics/c.gif"));
    }

    void updateNotificationsSwitchIsStoredForTheNextStart() {
        QTemporaryDir config;
        // Points the settings at an empty folder, so that the one .ini file found below is the one
        // written by this test.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        // Triggering a disabled action does nothing, so without this line the switch would never
        // toggle.
        m_form->UpdateNotifications1->setEnabled(true);  // as once the check has ended
        // Reads the file from disk anew at each call, which shows that the switch is written at
        // once and not when the window closes. It gives an empty string while no file exists, and
        // the contains checks then fail.
        const auto stored = [&] {
            QDirIterator files(config.path(), {"*.ini"}, QDir::Files, QDirIterator::Subdirectories);
            if (!files.hasNext())
                return QString();
            QFile file(files.next());
            file.open(QIODevice::ReadOnly);
            return QString::fromUtf8(file.readAll());
        };
        m_form->UpdateNotifications1->trigger();
        QVERIFY(!m_form->UpdateNotifications1->isChecked());
        QVERIFY2(stored().contains("ShowUpdate=0"), qPrintable(stored()));
        m_form->UpdateNotifications1->trigger();
        QVERIFY(m_form->UpdateNotifications1->isChecked());
        QVERIFY2(stored().contains("ShowUpdate=1"), qPrintable(stored()));
        QVERIFY(m_recorder->messages.empty());
    }

    void exitClosesTheWindow() {
        m_form->MenuItem2->trigger();
        QVERIFY(!m_form->isVisible());
    }

    void excludeMarginsShowsAndHidesTheGroupKeepingValues() {
        // Set while the group is still hidden. The 12 has to survive both showing and hiding it.
        m_form->SpinEditLeft->setValue(12);
        m_form->ExcludeMargins1->trigger();
        QVERIFY(m_form->GroupBox1->isVisible());
        QVERIFY(m_form->ExcludeMargins1->isChecked());
        m_form->ExcludeMargins1->trigger();
        QVERIFY(!m_form->GroupBox1->isVisible());
        QVERIFY(!m_form->ExcludeMargins1->isChecked());
        QCOMPARE(m_form->SpinEditLeft->value(), 12);
    }

    void socialPresets_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("inverse");
        // The Facebook preset is the one row that turns Inverse on; the others turn it off.
        QTest::newRow("Facebook 3x3") << "N3x32" << 3 << 3 << true;
        QTest::newRow("Instagram 3x1") << "N3x11" << 3 << 1 << false;
        QTest::newRow("Instagram 3x3") << "N3x31" << 3 << 3 << false;
        QTest::newRow("Instagram 3x4") << "N3x41" << 3 << 4 << false;
        QTest::newRow("Instagram 3x5") << "N3x51" << 3 << 5 << false;
        QTest::newRow("Instagram 3x6") << "N3x61" << 3 << 6 << false;
        QTest::newRow("Twitter 2x2") << "N2x21" << 2 << 2 << false;
    }

    void socialPresets() {
        QFETCH(QString, action);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(bool, inverse);
        // Starts from the opposite of the expected state, so the preset has to set the box itself.
        // For "Facebook 3x3" it begins unchecked and must end checked, with 3 columns and 3 rows.
        m_form->Inverse1->setChecked(!inverse);
        // The tile width and the page shown are not part of a preset. Both are moved off their
        // defaults, 100 and page 0, so that a preset which reset them would be noticed.
        m_form->SpinEdit3->setValue(77);
        m_form->PageControl1->setCurrentIndex(1);
        m_form->findChild<QAction*>(action)->trigger();
        QCOMPARE(m_form->SpinEdit1->value(), columns);
        QCOMPARE(m_form->SpinEdit2->value(), rows);
        QCOMPARE(m_form->Inverse1->isChecked(), inverse);
        QVERIFY(m_form->MakeOutputSizesEqual->isChecked());
        QCOMPARE(m_form->PageControl1->currentIndex(), 1);
        QCOMPARE(m_form->SpinEdit3->value(), 77);
    }

    void selectionCommands() {
        for (const char* path : {"/a.png", "/b.png", "/c.png"})
            m_form->ListView1->appendRow(path, "1", "1");
        // Writes the selection as one mark per row for the three rows added above. With only the
        // middle row selected it gives ".x.", and inverting that gives "x.x".
        const auto selected = [this] {
            QString marks;
            for (int i = 0; i < 3; ++i)
                marks += m_form->ListView1->topLevelItem(i)->isSelected() ? 'x' : '.';
            return marks;
        };
        m_form->ListView1->topLevelItem(1)->setSelected(true);
        m_form->InvertSelection1->trigger();
        QCOMPARE(selected(), QStringLiteral("x.x"));
        m_form->SelectAll1->trigger();
        QCOMPARE(selected(), QStringLiteral("xxx"));
        m_form->SelectNone1->trigger();
        QCOMPARE(selected(), QStringLiteral("..."));
    }

    void acceptsDragsOfLocalFilesOnly() {
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile("/pics/one.png")});
        QMimeData web;
        web.setUrls({QUrl("https://example.com/x.png")});
        const QPoint at = m_form->ListView1->mapTo(m_form.get(), QPoint(20, 20));
        QDragEnterEvent fileDrag(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_form.get(), &fileDrag);
        QVERIFY(fileDrag.isAccepted());
        QDragEnterEvent webDrag(at, Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
        // Puts the event in the refused state first, so that isAccepted can only turn true if
        // handling the event accepts it.
        webDrag.ignore();
        QCoreApplication::sendEvent(m_form.get(), &webDrag);
        QVERIFY(!webDrag.isAccepted());
    }

    void failingHandlerReachesTheErrorBox() {
        FailingReceiver receiver;
        // The event queue takes ownership of the event, so it has to be allocated with new and is
        // not deleted here.
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        // Delivers the event at once, inside this call. The exception passes through the
        // application's event delivery, which has to catch it and show its text; otherwise it
        // would leave this test function.
        QCoreApplication::sendPostedEvents(&receiver);
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QCOMPARE(m_recorder->messages[0].caption, std::string("Tessellor"));
        QCOMPARE(m_recorder->messages[0].text, std::string("Cannot read picture \"x.png\""));
        QCOMPARE(m_recorder->messages[0].icon, platform::MessageIcon::Error);
    }

    void shortcutsShowInTheMenusAndTriggerTheirItems_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("keys");
        QTest::newRow("Add File...") << "AddFile1"
                                     << "Ctrl+O";
        QTest::newRow("Add Folder...") << "AddFolder1"
                                       << "Ctrl+Shift+O";
        QTest::newRow("Exit") << "MenuItem2"
                              << "Ctrl+Q";
        QTest::newRow("Select All") << "SelectAll1"
                                    << "Ctrl+A";
        QTest::newRow("Online Help") << "Help1"
                                     << "F1";
    }

    void shortcutsShowInTheMenusAndTriggerTheirItems() {
        QFETCH(QString, action);
        QFETCH(QString, keys);
        auto* item = m_form->findChild<QAction*>(action);
        QVERIFY(item);
        // A menu writes an item's shortcut beside its caption.
        QCOMPARE(item->shortcut().toString(QKeySequence::NativeText), keys);
        for (const char* path : {"/a.png", "/b.png"})
            m_form->ListView1->appendRow(path, "1", "1");
        m_form->ListView1->setFocus();
        // Counting the signal shows that the key press reached this very item and did so once. Two
        // items sharing a shortcut would make it ambiguous, and neither would trigger.
        QSignalSpy triggered(item, &QAction::triggered);
        QTest::keySequence(m_form.get(), QKeySequence(keys));
        QCOMPARE(triggered.count(), 1);
        if (action == "SelectAll1")
            QCOMPARE(m_form->ListView1->selectedItems().size(), 2);
    }

    void deleteKeyRemovesTheSelectedRowsOnlyInTheList() {
        for (const char* path : {"/a.png", "/b.png", "/c.png"})
            m_form->ListView1->appendRow(path, "1", "1");
        QCOMPARE(describeShortcut(m_form->Delete1), QStringLiteral("Del"));
        m_form->ListView1->topLevelItem(0)->setSelected(true);
        m_form->ListView1->topLevelItem(2)->setSelected(true);
        m_form->ListView1->setFocus();
        QTest::keyClick(m_form->ListView1, Qt::Key_Delete);
        // Rows 0 and 2 were selected, so /b.png alone remains, and the status text uses the
        // singular.
        QCOMPARE(m_form->ListView1->topLevelItemCount(), 1);
        QCOMPARE(m_form->ListView1->topLevelItem(0)->text(0), QStringLiteral("/b.png"));
        QCOMPARE(m_form->statusText(), QStringLiteral("1 image"));

        // In a spin box the keys edit its text; the selected row stays.
        m_form->ListView1->topLevelItem(0)->setSelected(true);
        m_form->SpinEdit1->setFocus();
        // The box holds its default 3. Home puts the cursor before the digit and Delete removes
        // it, leaving the text empty; had the key gone to the list, the selected row would be gone
        // instead.
        QTest::keyClick(m_form->SpinEdit1, Qt::Key_Home);
        QTest::keyClick(m_form->SpinEdit1, Qt::Key_Delete);
        QCOMPARE(m_form->SpinEdit1->text(), QString());
        // Two digits are needed here: Delete alone would remove one at most, so an empty text
        // proves that Ctrl+A selected the box's own text and did not run the list's Select All.
        QTest::keyClicks(m_form->SpinEdit1, "57");
        QTest::keySequence(m_form->SpinEdit1, QKeySequence(QStringLiteral("Ctrl+A")));
        QTest::keyClick(m_form->SpinEdit1, Qt::Key_Delete);
        QCOMPARE(m_form->SpinEdit1->text(), QString());
        QCOMPARE(m_form->ListView1->topLevelItemCount(), 1);
    }

    void ctrlGSplitsByThePageShown_data() {
        QTest::addColumn<int>("page");
        QTest::newRow("Split by Grid Layout") << 0;
        QTest::newRow("Split by Dimensions") << 1;
    }

    void ctrlGSplitsByThePageShown() {
        QFETCH(int, page);
        m_form->PageControl1->setCurrentIndex(page);
        // Both buttons are watched, so the test also shows that the button on the page behind is
        // not clicked.
        QSignalSpy grid(m_form->Button1, &QPushButton::clicked);
        QSignalSpy dimensions(m_form->Button2, &QPushButton::clicked);
        QTest::keySequence(m_form.get(), QKeySequence(QStringLiteral("Ctrl+G")));
        QCOMPARE(grid.count(), page == 0 ? 1 : 0);
        QCOMPARE(dimensions.count(), page == 1 ? 1 : 0);
        // The button's own handler ran: with no rows, it asks for some.
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QCOMPARE(m_recorder->messages[0].text, std::string("Please add source files!"));
    }

    void gridControlsHaveHints() {
        for (const QWidget* control : std::initializer_list<const QWidget*>{
                 m_form->SpinEdit1, m_form->SpinEdit2, m_form->Inverse1,
                 m_form->MakeOutputSizesEqual, m_form->Button1, m_form->Button2}) {
            QVERIFY2(!control->toolTip().isEmpty(), qPrintable(control->objectName()));
        }
        // The search is case-sensitive, so the hint has to contain the word in lower case.
        QVERIFY(m_form->Inverse1->toolTip().contains(QStringLiteral("order")));
    }

    void argumentsJoinTheListAsADropOfThemWould() {
        QTemporaryDir dir;
        const std::string root = QFile::encodeName(dir.path()).toStdString();
        // Copies a fixture to a name below the temporary folder, creating folders on the way, and
        // returns the full path as bytes.
        const auto place = [&root](const char* fixtureName, const std::string& as) {
            const std::string target = root + "/" + as;
            std::filesystem::create_directories(std::filesystem::path(target).parent_path());
            std::filesystem::copy_file(TESSELLOR_FIXTURES "/decode/" + std::string(fixtureName),
                                       target);
            return target;
        };
        // Five paths that give four rows: three plain files, one picture from the folder and none
        // for the missing file, which gives a message instead.
        const std::vector<std::string> paths = {
            place("png-rgb-8.png", "a.png"),
            root + "/folder",
            place("png-rgb-8.png", "\xff-not-utf8.png"),  // a name that is no text
            root + "/missing.png",
            place("png-rgb-8.png", "-x.png"),  // whatever QApplication leaves is a path
        };
        // The folder was only named in the list above. It has to exist with its picture before the
        // window is started.
        place("jpeg-baseline.jpg", "folder/b.jpg");
        // Removes the tree by its byte names, including the one that is no text. It is declared
        // after the temporary folder and so runs before that folder's own clean-up, also when a
        // check returns early.
        const auto cleanUp = qScopeGuard([&root] { std::filesystem::remove_all(root); });

        std::vector<std::string> arguments = {"tessellor"};
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        // The pointers lead into the strings of arguments, so that vector must not change or go
        // away while they are in use. The first entry is the program name and not a path to add.
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        const std::unique_ptr<TAppForm> started =
            tessellor::app::startMainWindow(static_cast<int>(argv.size()), argv.data());
        // init stopped the timer of its own window only, and the wait below runs the event loop.
        started->TimerChecker->stop();
        // Added once the window is shown, from its event loop.
        QVERIFY(started->isVisible());
        QCOMPARE(started->ListView1->topLevelItemCount(), 0);
        // Keeps the event loop running until the rows have arrived or the time is up. A plain
        // comparison would still see the empty list.
        QTRY_COMPARE(started->ListView1->topLevelItemCount(), 4);
        const std::vector<std::string> expected = {paths[0], root + "/folder/b.jpg", paths[2],
                                                   paths[4]};
        QCOMPARE(rowPaths(*started), expected);
        QCOMPARE(started->statusText(), QStringLiteral("4 images"));
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QCOMPARE(m_recorder->messages[0].text, "Not a valid file: " + paths[3]);
        const QStringList shown = rowTexts(*started);
        // A copy, because the recorder serves both windows and is cleared before the drop.
        const std::vector<tessellor::testing::RecordedMessage> byArguments = m_recorder->messages;

        // The same paths dropped on a window give the same rows and the same messages.
        m_recorder->messages.clear();
        QMimeData files;
        QList<QUrl> urls;
        // Each URL is built from percent-encoded bytes, with the slashes left alone. The byte 0xff
        // becomes %FF and survives, whereas a URL made from a QString path could not carry it.
        for (const std::string& path : paths)
            urls << QUrl::fromEncoded("file://" +
                                      QByteArray::fromStdString(path).toPercentEncoding("/"));
        files.setUrls(urls);
        // The enter event goes first, as in a real drag, and the drop follows at the same point
        // with the same data.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(m_form.get(), &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_form.get(), &drop);
        QCOMPARE(rowPaths(*m_form), expected);
        QCOMPARE(rowTexts(*m_form), shown);
        QCOMPARE(m_recorder->messages.size(), byArguments.size());
        QCOMPARE(m_recorder->messages[0].text, byArguments[0].text);
    }

    // The constructor takes the path of an executable here. If that file is missing it has to
    // throw, not leave a window without its texts.
    void startUpFailsClearlyWithoutAVersionBlock() {
        QVERIFY_THROWS_EXCEPTION(std::exception, TAppForm("/definitely/missing/executable"));
    }
};

// The tests run under the program's own application class, since failingHandlerReachesTheErrorBox
// depends on how it delivers events. It is constructed before the fixture because no widget may
// exist without an application object.
int main(int argc, char** argv) {
    tessellor::app::TessellorApplication application(argc, argv);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
