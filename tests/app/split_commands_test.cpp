/*
 * Runs the split commands through a real main window and checks what is left behind: the tile
 * files in a temporary folder and the message boxes caught by a recorder. init() gives each test
 * and each data row a fresh window, recorder and folder; a test then lists pictures, queues the
 * answers its dialogs will give, and presses a button. The press returns once the run is over, so
 * whatever must happen during a run is done by a QTimer started before the press and stopped after
 * it. Two tests call runSplitWithProgress() directly, with an opener of their own that controls
 * how slowly pictures open or whether they fail.
 */
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/last_folder.h"
#include "app/main_window.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/split_runner.h"
#include "app/tessellor_application.h"
#include "base/error.h"
#include "codecs/picture_rows.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "split/split_run.h"
#include "split/tile_readout.h"
#include "support/built_formats.h"
#include "support/message_recorder.h"
#include "support/scripted_dialogs.h"
#include "support/test_window.h"

using tessellor::app::SplitOutcome;
using tessellor::app::TAppForm;
namespace platform = tessellor::platform;

namespace {

// How a run is brought to its end once its first picture is being read.
enum class Ending { None, Cancel, CloseWindow, DestroyWindow };

// What the desktop was asked to do, instead of doing it.
class ShellRecorder {
public:
    // The hook holds a pointer to this object, so the recorder must stay where it is while
    // installed. What the hook returns is what the program learns: with `opens` false it falls
    // back to a warning that names the folder.
    ShellRecorder() {
        platform::setShellHook([this](platform::ShellAction action, const std::string& target) {
            calls.emplace_back(action, target);
            return opens;
        });
    }
    // An empty hook replaces the one that points here; without this, a later request to the
    // desktop would call into a destroyed recorder.
    ~ShellRecorder() { platform::setShellHook({}); }
    // A copy would not be the one the hook writes to, and its destructor would take the original's
    // hook away.
    ShellRecorder(const ShellRecorder&) = delete;
    ShellRecorder& operator=(const ShellRecorder&) = delete;

    std::vector<std::pair<platform::ShellAction, std::string>> calls;
    bool opens = true;  // whether the desktop has something to open the target with
};

// A picture that counts itself out, so a test sees that the run let go of every one it opened.
class CountedRows : public tessellor::codecs::PictureRows {
public:
    // The picture is 8 x 8 pixels, so a 2 x 2 grid cuts it into four tiles and three such sources
    // make the 12 tiles that the tests expect.
    explicit CountedRows(std::atomic<int>& live)
        : m_rows(tessellor::codecs::rowsOf(tessellor::codecs::Raster(8, 8))), m_live(live) {
        // Counted in the body, after m_rows is built: had building it thrown, the destructor would
        // not run, and the count would stay one too high.
        ++m_live;
    }
    ~CountedRows() override { --m_live; }
    int width() const override { return m_rows->width(); }
    int height() const override { return m_rows->height(); }
    void read(std::uint8_t* first, std::size_t stride, int count) override {
        m_rows->read(first, stride, count);
    }

private:
    std::unique_ptr<tessellor::codecs::PictureRows> m_rows;
    // Belongs to the test, which must keep it alive until the last picture is gone. Atomic, as
    // pictures are opened by the worker while the test reads the count on its own thread.
    std::atomic<int>& m_live;
};

}  // namespace

// The fixture with its tests. The private members are set up by init(), and the slots named with a
// _data suffix supply the rows for the slot of the same name, which fetches them with QFETCH.
class SplitCommandsTest : public QObject {
    Q_OBJECT

private:
    // Can become null in the middle of a test: everyWayOutJoinsTheWorker() destroys the window
    // during a run, and so tests the pointer before its last check.
    std::unique_ptr<TAppForm> m_form;
    // Set by makeTestWindow() for each new window and not deleted here. Its `folders` queue holds
    // the answers to the folder dialog: a list with the chosen folder, or nullopt for Cancel.
    tessellor::testing::ScriptedDialogs* m_dialogs = nullptr;
    // Stands in for the message boxes: it keeps plain boxes in `messages` and yes-or-no boxes in
    // `questions`, and replies with the `answer`, `choices` and `pressAction` that a test sets
    // beforehand.
    std::unique_ptr<tessellor::testing::MessageRecorder> m_recorder;
    // Not released in cleanup(): a test's folder is removed when init() puts the next one in its
    // place, or when the test object itself is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;

    // Writes a plain one-colour picture and returns its path. The name's extension picks the file
    // format, and a name such as "other/photo.png" gets its subfolder made first.
    QString picture(const QString& name, int width, int height) {
        QImage image(width, height, QImage::Format_RGB888);
        image.fill(QColor(10, 200, 30));
        const QString path = m_dir->filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QVERIFY returns without a value and so cannot be used in a function that returns a path;
        // a picture that cannot be written ends the whole program instead.
        if (!image.save(path))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Names come back sorted, not in the order written, so expected lists must be sorted too:
    // "last-1.png" stands before "middle-1.png" although it is cut later. A folder that does not
    // exist gives an empty list.
    QStringList outputFiles(const QString& folder) {
        QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
        return names;
    }

    // Enters text by key presses, since setValue() could not leave a box empty or hold a number
    // past its maximum. No Enter is pressed and the focus stays in the box, so the text is still
    // being edited on return.
    void typeInto(tessellor::app::SpinEdit* spin, const QString& text) {
        spin->setFocus();
        QLineEdit* edit = spin->findChild<QLineEdit*>();
        edit->selectAll();
        // Removes the selected old text. This matters when `text` is empty, as nothing typed
        // afterwards would replace the selection.
        QTest::keyClick(edit, Qt::Key_Backspace);
        if (!text.isEmpty())
            QTest::keyClicks(edit, text);
    }

private slots:
    // Qt Test calls this before each test function and again before each data row. The recorder is
    // in place before the window is made, so a box raised while it is built would be recorded
    // rather than left waiting for a user.
    void init() {
        m_recorder = std::make_unique<tessellor::testing::MessageRecorder>();
        m_dir = std::make_unique<QTemporaryDir>();
        m_form = tessellor::testing::makeTestWindow(&m_dialogs);
        // Simulated mouse clicks need a window that is on the screen. If this fails, Qt Test does
        // not run the test function but still calls cleanup().
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    // Also runs after a failed check. The window goes first, while the recorder can still catch a
    // box raised by closing it; a window already destroyed by the test is simply a null pointer
    // here.
    void cleanup() {
        m_form.reset();
        m_recorder.reset();
    }

    void emptyListOnlyWarns() {
        for (QPushButton* button : {m_form->Button1, m_form->Button2}) {
            // Both buttons report to the same recorder, so the first one's warning has to go
            // before the second is counted.
            m_recorder->messages.clear();
            button->click();
            QCOMPARE(m_recorder->messages.size(), std::size_t{1});
            QCOMPARE(m_recorder->messages[0].caption, std::string("Warning"));
            QCOMPARE(m_recorder->messages[0].text, std::string("Please add source files!"));
            QCOMPARE(m_recorder->messages[0].icon, platform::MessageIcon::Warning);
        }
        // The warning comes before the folder dialog: neither button got as far as asking for a
        // folder.
        QVERIFY(m_dialogs->folderStarts.isEmpty());
    }

    void gridSplitThroughTheWindow() {
        m_form->Ekle(picture("photo.png", 30, 20));
        // The same file name in another folder, so both pictures want the same tile names in the
        // one output folder.
        m_form->Ekle(picture("other/photo.png", 12, 12));
        const QString out = m_dir->filePath("out");
        QDir().mkpath(out);
        // Queued before the click, because the click does not return until the dialog has been
        // answered and the run is over.
        m_dialogs->folders.push_back(QStringList{out});
        m_form->SpinEdit1->setValue(2);
        m_form->SpinEdit2->setValue(1);
        m_form->Inverse1->setChecked(true);
        QTest::mouseClick(m_form->Button1, Qt::LeftButton);

        QCOMPARE(m_dialogs->folderStarts, QStringList{QString()});
        QCOMPARE(m_dialogs->folderSeveral, std::vector<bool>{false});
        QCOMPARE(tessellor::app::LastFolder(), out);
        // Two columns by one row gives two tiles for each of two pictures, and the second
        // picture's pair takes the " (2)" names.
        QCOMPARE(outputFiles(out),
                 (QStringList{"photo-1 (2).png", "photo-1.png", "photo-2 (2).png", "photo-2.png"}));
        QCOMPARE(QImage(out + "/photo-2.png").size(), QSize(15, 20));  // inverse: top-left is 2
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QCOMPARE(m_recorder->messages[0].caption, std::string("Success"));
        // The second picture's tiles found the first's names taken.
        QCOMPARE(QString::fromStdString(m_recorder->messages[0].text),
                 "Process completed!\r\rFile Location: " + out +
                     "\r\rTiles written: 4 (2 under a \" (k)\" name, as the name was taken)");
        QCOMPARE(m_recorder->messages[0].icon, platform::MessageIcon::Information);
        QCOMPARE(m_recorder->messages[0].action, std::string("Open Folder"));
        // Null means that no override cursor is left, so each one set during the run was also
        // restored.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

        // The next dialog opens where the last one chose; Cancel does nothing more.
        m_dialogs->folders.push_back(std::nullopt);
        m_form->Button1->click();
        QCOMPARE(m_dialogs->folderStarts.last(), out);
        // Still the one message from the first run: a cancelled folder dialog starts no run and
        // reports nothing.
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
    }

    // A browser's WebP saved as .jpg, a PNG and a phone's HEIC data under the same name are
    // listed with their sizes, previewed and cut, into JPEG tiles since the names say so.
    void picturesUnderAnotherFormatsNameAreListedPreviewedAndCut() {
        struct Misnamed {
            const char* fixture;
            const char* extension;  // of the format it is, for builds without it
            QSize size;
        };
        // Counts the formats this build can read, and serves as both file name and row index. A
        // skipped format therefore leaves no gap between the rows.
        int listed = 0;
        for (const Misnamed& misnamed : {Misnamed{"webp-lossy.webp", ".webp", {16, 16}},
                                         Misnamed{"png-rgb-8.png", ".png", {7, 5}},
                                         Misnamed{"heic-small.heic", ".heic", {48, 40}}}) {
            if (!tessellor::testing::builtFormat(misnamed.extension))
                continue;
            const QString path = m_dir->filePath(QString("in/%1.jpg").arg(listed));
            QDir().mkpath(m_dir->filePath("in"));
            QVERIFY(QFile::copy(TESSELLOR_FIXTURES "/decode/" + QString(misnamed.fixture), path));
            m_form->Ekle(path);
            // The index is the value before the increment, so from here on this picture's row is
            // `listed - 1`.
            const QTreeWidgetItem* row = m_form->ListView1->topLevelItem(listed++);
            QCOMPARE(QSize(row->text(1).toInt(), row->text(2).toInt()), misnamed.size);
            // The preview follows the selection, so the rows of earlier rounds are deselected and
            // this one is the single candidate.
            m_form->ListView1->clearSelection();
            m_form->ListView1->topLevelItem(listed - 1)->setSelected(true);
            m_form->CizgileriGoster();
            QVERIFY(tessellor::testing::waitForPreview(*m_form));
            QVERIFY(!m_form->Image1->isHidden());
            // Compares the proportions by cross-multiplying, which avoids division: for the 7 x 5
            // picture, the preview's width times 5 must equal its height times 7, whatever scale
            // it is shown at.
            QCOMPARE(m_form->Image1->picture().width() * misnamed.size.height(),
                     m_form->Image1->picture().height() * misnamed.size.width());
        }
        QVERIFY(m_recorder->messages.empty());

        const QString out = m_dir->filePath("out");
        tessellor::testing::splitByGridInto(*m_form, *m_dialogs, out, 2, 1);
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QCOMPARE(m_recorder->messages[0].caption, std::string("Success"));
        const QStringList tiles = outputFiles(out);
        // Two columns by one row, so two tiles for each picture that was listed; formats missing
        // from the build are left out of both sides.
        QCOMPARE(tiles.size(), 2 * listed);
        for (const QString& tile : tiles) {
            QFile file(out + "/" + tile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.read(3), QByteArray("\xFF\xD8\xFF"));  // a JPEG, as named
        }
    }

    // `row` refers to the three rows the test lists: 0 is 6000 x 4000 pixels, 1 is 5620 x 3580 and
    // 2 has no size. Each case gives the text for the grid page and for the dimension page.
    void tileReadoutFollowsTheRowAndTheValues_data() {
        QTest::addColumn<int>("row");                // selected; -1 for none
        QTest::addColumn<QList<int>>("grid");        // columns, rows, equal
        QTest::addColumn<QList<int>>("dimensions");  // tile width, height
        QTest::addColumn<QList<int>>("margins");     // left, right, top, bottom
        QTest::addColumn<QString>("gridText");
        QTest::addColumn<QString>("dimensionText");

        const QList<int> none{0, 0, 0, 0};
        // 6000 / 3 = 2000 and 4000 / 4 = 1000 for the grid; tiles of 100 x 100 make 60 columns by
        // 40 rows, which is 2,400.
        QTest::newRow("first start values") << 0 << QList<int>{3, 4, 0} << QList<int>{100, 100}
                                            << none << "12 tiles of 2000 x 1000 px"
                                            << "2,400 tiles of 100 x 100 px";
        // 5620 / 3 is 1873 with 1 left over, which the last column takes, while 3580 / 4 is 895
        // exactly. In tiles of 500, 5620 is 11 whole columns and 120 pixels, and 3580 is 7 whole
        // rows and 80 pixels: 12 x 8 = 96.
        QTest::newRow("uneven")
            << 1 << QList<int>{3, 4, 0} << QList<int>{500, 500} << none
            << "12 tiles of 1873 x 895 px, last column 1874 px wide"
            << "96 tiles of 500 x 500 px, last column 120 px wide, last row 80 px high";
        // With equal sizes the spare pixel of 5620 goes to no tile, so the grid text loses its
        // last-column note. The dimension text is the same as in the case above, as the setting
        // belongs to the grid.
        QTest::newRow("equal") << 1 << QList<int>{3, 4, 1} << QList<int>{500, 500} << none
                               << "12 tiles of 1873 x 895 px"
                               << "96 tiles of 500 x 500 px, last column 120 px wide, last row "
                                  "80 px high";
        // Margins of 10 on the left and right leave 5980 pixels: 5980 / 3 is 1993 with 1 over, and
        // tiles of 1000 make 5 whole columns and one of 980, so 6 x 4 = 24.
        QTest::newRow("margins") << 0 << QList<int>{3, 4, 0} << QList<int>{1000, 1000}
                                 << QList<int>{10, 10, 0, 0}
                                 << "12 tiles of 1993 x 1000 px, last column 1994 px wide"
                                 << "24 tiles of 1000 x 1000 px, last column 980 px wide";
        // 7000 columns cannot each get a pixel out of 6000, so the grid gives no tiles. A tile
        // larger than the picture is no such problem: it is cut down to the picture and counts as
        // one.
        QTest::newRow("too many columns")
            << 0 << QList<int>{7000, 4, 0} << QList<int>{7000, 5000} << none
            << "No tiles: 6000 x 4000 px is too small for 7000 x 4"
            << "1 tile of 6000 x 4000 px";
        QTest::newRow("row without a size")
            << 2 << QList<int>{3, 4, 0} << QList<int>{100, 100} << none << ""
            << "";
        QTest::newRow("no row selected: the first")
            << -1 << QList<int>{3, 4, 0} << QList<int>{100, 100} << none
            << "12 tiles of 2000 x 1000 px"
            << "2,400 tiles of 100 x 100 px";
    }

    // The readouts show the first selected row's listed size through the page's values; the
    // margins count whether their group is shown or not, as they do in the split.
    void tileReadoutFollowsTheRowAndTheValues() {
        QFETCH(int, row);
        QFETCH(QList<int>, grid);
        QFETCH(QList<int>, dimensions);
        QFETCH(QList<int>, margins);
        QFETCH(QString, gridText);
        QFETCH(QString, dimensionText);

        // Looked up by object name, so the labels must keep these names as well as their places on
        // the two pages; findChild() gives null for a name it does not find.
        QLabel* gridReadout = m_form->findChild<QLabel*>("TileReadout1");
        QLabel* dimensionReadout = m_form->findChild<QLabel*>("TileReadout2");
        QVERIFY(gridReadout && dimensionReadout);
        QCOMPARE(gridReadout->parentWidget(), m_form->TabSheet1);
        QCOMPARE(dimensionReadout->parentWidget(), m_form->TabSheet2);
        QCOMPARE(gridReadout->text(), QString());

        // Listed sizes only: none of these files is read.
        auto* list = m_form->ListView1;
        list->appendRow(m_dir->filePath("a.jpg"), "6000", "4000");
        list->appendRow(m_dir->filePath("b.jpg"), "5620", "3580");
        list->appendRow(m_dir->filePath("c.jpg"), "", "");
        // For the case without a selection, row 0 is selected first and cleared again further
        // down, so the readout has to cope with a selection that goes away.
        list->topLevelItem(row < 0 ? 0 : row)->setSelected(true);
        m_form->SpinEdit1->setValue(grid[0]);
        m_form->SpinEdit2->setValue(grid[1]);
        // The list carries integers, so the third one stands for the check box: 0 is off, anything
        // else on.
        m_form->MakeOutputSizesEqual->setChecked(grid[2] != 0);
        m_form->SpinEdit3->setValue(dimensions[0]);
        m_form->SpinEdit4->setValue(dimensions[1]);
        m_form->SpinEditLeft->setValue(margins[0]);
        m_form->SpinEditRight->setValue(margins[1]);
        m_form->SpinEditTop->setValue(margins[2]);
        m_form->SpinEditBottom->setValue(margins[3]);
        if (row < 0)
            list->clearSelection();
        // Retried while events are handled, as the label need not have its new text by the time
        // the last setter returns.
        QTRY_COMPARE(gridReadout->text(), gridText);
        QTRY_COMPARE(dimensionReadout->text(), dimensionText);
    }

    // Follows one readout through a click, a menu command and two deletions. The start values of 3
    // x 4 cut the 30 x 20 picture into tiles of 10 x 5.
    void tileReadoutMovesWithTheSelection() {
        QLabel* readout = m_form->TileReadout1;
        auto* list = m_form->ListView1;
        m_form->Ekle(picture("small.png", 30, 20));  // selected as the preview's row
        list->appendRow(m_dir->filePath("big.jpg"), "6000", "4000");
        QTRY_COMPARE(readout->text(), QStringLiteral("12 tiles of 10 x 5 px"));

        // Rows are drawn in the list's viewport and visualItemRect() is in its coordinates, so the
        // click goes to the viewport and not to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->topLevelItem(1)).center());
        QTRY_COMPARE(readout->text(), QStringLiteral("12 tiles of 2000 x 1000 px"));
        // Sets both counts to 2 without changing the selection, so the big picture's tiles become
        // 6000 / 2 by 4000 / 2.
        m_form->N2x21->trigger();
        QTRY_COMPARE(readout->text(), QStringLiteral("4 tiles of 3000 x 2000 px"));
        // With no row selected, the first row's.
        m_form->Delete1->trigger();
        QTRY_COMPARE(readout->text(), QStringLiteral("4 tiles of 15 x 10 px"));
        m_form->DeleteAll1->trigger();
        QTRY_COMPARE(readout->text(), QString());
    }

    void largeRunAsksFirst_data() {
        QTest::addColumn<int>("secondWidth");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("question");  // empty: none asked
        QTest::addColumn<int>("tiles");

        // Pictures of 30 x 20 and `secondWidth` x 20 pixels, in tiles of 1 x 1: neither alone
        // is over the limit.
        const QString asked = "This will write 1,100 tiles into %1.\r\rGo on?";
        // 30 x 20 = 600 tiles and 25 x 20 = 500 tiles make 1,100, so the question is about the run
        // as a whole and not about one picture.
        QTest::newRow("no") << 25 << false << asked << 0;
        QTest::newRow("yes") << 25 << true << asked << 1100;
        // 600 + 20 x 20 = 1,000 tiles: exactly this many are written without asking, so the limit
        // itself is still allowed.
        QTest::newRow("exactly 1,000") << 20 << false << QString() << 1000;
    }

    void largeRunAsksFirst() {
        QFETCH(int, secondWidth);
        QFETCH(bool, answer);
        QFETCH(QString, question);
        QFETCH(int, tiles);

        m_form->Ekle(picture("wide.png", 30, 20));
        m_form->Ekle(picture("narrow.png", secondWidth, 20));
        const QString out = m_dir->filePath("out");
        QDir().mkpath(out);
        m_dialogs->folders.push_back(QStringList{out});
        m_form->PageControl1->setCurrentIndex(1);
        m_form->SpinEdit3->setValue(1);
        m_form->SpinEdit4->setValue(1);
        // The reply the recorder gives to the question; it has no effect in the case where none is
        // asked.
        m_recorder->answer = answer;

        // The progress dialog exists, hidden, from the start of the run.
        int maximum = -1;
        QString label;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, [&] {
            if (auto* dialog = m_form->findChild<QProgressDialog*>("SplitProgress")) {
                maximum = dialog->maximum();
                label = dialog->labelText();
            }
        });
        // An interval of 0 fires each time the event loop has nothing else to do, which gives the
        // best chance of seeing the dialog before and after each tile.
        watcher.start(0);
        m_form->Button2->click();
        watcher.stop();

        if (question.isEmpty()) {
            QVERIFY(m_recorder->questions.empty());
        } else {
            QCOMPARE(m_recorder->questions.size(), std::size_t{1});
            QCOMPARE(m_recorder->questions[0].caption, std::string("Confirm"));
            QCOMPARE(QString::fromStdString(m_recorder->questions[0].text), question.arg(out));
        }
        QCOMPARE(outputFiles(out).size(), tiles);
        if (tiles == 0) {
            QVERIFY(m_recorder->messages.empty());
            // The starting value is unchanged, so the watcher found no progress dialog at all.
            QCOMPARE(maximum, -1);  // no run began
            return;
        }
        const QString count = QString::fromStdString(tessellor::split::groupedNumber(tiles));
        QCOMPARE(maximum, tiles);
        // The last text seen must give the total, grouped as in "1,100".
        QVERIFY2(label.endsWith(" of " + count), qPrintable(label));
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        // Matching the very end also shows that no note about taken names or skipped pictures
        // follows the count.
        QVERIFY(QString::fromStdString(m_recorder->messages[0].text)
                    .endsWith("Tiles written: " + count));
    }

    void openFolderShowsTheTiles_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("desktopOpens");
        QTest::newRow("completed") << false << true;
        QTest::newRow("stopped") << true << true;
        QTest::newRow("nothing opens folders") << false << false;
    }

    // The completion box and the one after Cancel both offer the folder; pressing the button
    // hands the folder to the desktop, or names it when the desktop has nothing to open it.
    void openFolderShowsTheTiles() {
        QFETCH(bool, cancel);
        QFETCH(bool, desktopOpens);
        // Local to the test, so its hook is taken out before cleanup() destroys the window.
        ShellRecorder shell;
        shell.opens = desktopOpens;
        m_form->Ekle(picture("one.png", 60, 50));
        m_form->Ekle(picture("two.png", 60, 50));
        const QString out = m_dir->filePath("out");
        QDir().mkpath(out);
        m_dialogs->folders.push_back(QStringList{out});
        // A 10 x 10 grid makes 100 tiles of each picture, so the number of files tells how many
        // whole pictures were finished.
        m_form->SpinEdit1->setValue(10);
        m_form->SpinEdit2->setValue(10);
        // Makes the recorder act as if the box's extra button had been pressed, which is what
        // leads to the call to the desktop.
        m_recorder->pressAction = true;

        // Cancel as soon as the run is under way: it stops within a band of rows, and only
        // whole pictures keep their tiles.
        QTimer canceller;
        // Ticks inside the event loop that runs during the split. Before the dialog exists
        // findChild() returns null and the tick does nothing.
        connect(&canceller, &QTimer::timeout, [&] {
            if (auto* dialog = m_form->findChild<QProgressDialog*>("SplitProgress"))
                dialog->findChild<QPushButton*>()->click();
        });
        if (cancel)
            canceller.start(0);
        m_form->Button1->click();
        canceller.stop();

        const int written = outputFiles(out).size();
        // The desktop's refusal adds a second box after the first, which is the warning checked
        // below.
        QCOMPARE(m_recorder->messages.size(), std::size_t{desktopOpens ? 1u : 2u});
        const auto& box = m_recorder->messages[0];
        if (!desktopOpens) {
            QCOMPARE(m_recorder->messages[1].caption, std::string("Warning"));
            QCOMPARE(QString::fromStdString(m_recorder->messages[1].text),
                     "No program on this system opens folders. The tiles are in:\r\r" + out);
        }
        if (cancel) {
            // Whole pictures only: the one being cut keeps none of its tiles.
            QVERIFY2(written == 0 || written == 100, qPrintable(QString::number(written)));
            QCOMPARE(box.caption, std::string("Stopped"));
            // With no files, the first picture was being cut and the text reads "0 tiles of 0
            // pictures"; with 100 files it was the second, and the text reads "100 tiles of 1
            // picture".
            QCOMPARE(QString::fromStdString(box.text),
                     QStringLiteral("Stopped while cutting %1; none of its tiles were kept. %2 "
                                    "tiles of %3 picture%4 were written.\r\rFile Location: %5")
                         .arg(written == 0 ? "one.png" : "two.png")
                         .arg(written)
                         .arg(written / 100)
                         .arg(written == 0 ? "s" : "")
                         .arg(out));
        } else {
            QCOMPARE(written, 200);
            QCOMPARE(box.caption, std::string("Success"));
        }
        QCOMPARE(box.icon, platform::MessageIcon::Information);
        QCOMPARE(box.action, std::string("Open Folder"));
        // One request even when the desktop refuses: the warning takes the place of a second try.
        QCOMPARE(shell.calls.size(), std::size_t{1});
        QCOMPARE(shell.calls[0].first, platform::ShellAction::OpenFileInDefaultViewer);
        QCOMPARE(QString::fromStdString(shell.calls[0].second), out);
    }

    // Checks that margins count while their group is hidden, and that boxes still being edited are
    // settled before the split reads them.
    void dimensionSplitUsesHiddenMarginsAndSettledBoxes() {
        m_form->Ekle(picture("big.PNG", 50, 40));
        const QString out = m_dir->filePath("tiles");
        QDir().mkpath(out);
        m_form->ExcludeMargins1->trigger();
        m_form->SpinEditLeft->setValue(10);
        m_form->SpinEditTop->setValue(5);
        m_form->ExcludeMargins1->trigger();  // hidden again, values kept
        QVERIFY(!m_form->GroupBox1->isVisible());
        m_form->PageControl1->setCurrentIndex(1);
        typeInto(m_form->SpinEdit3, "");               // an empty box counts as its minimum, 1
        typeInto(m_form->SpinEdit4, "1000000000000");  // past the maximum
        m_dialogs->folders.push_back(QStringList{out});
        // A mouse click through the window rather than click(), so the button is pressed as a user
        // would, with the text in SpinEdit4 not yet confirmed.
        QTest::mouseClick(m_form->Button2, Qt::LeftButton);

        QCOMPARE(m_form->SpinEdit3->value(), 1);
        QCOMPARE(m_form->SpinEdit4->value(), 999999999);
        // 40 x 35 usable pixels in tiles of 1 x all: 40 tiles, numbered 01 ... 40.
        const QStringList files = outputFiles(out);
        // The left margin of 10 takes 50 columns down to 40, and the top margin of 5 takes 40 rows
        // down to 35. The huge tile height is cut to those 35 rows, which leaves one row of 40
        // tiles.
        QCOMPARE(files.size(), 40);
        // The number is padded to the two digits of 40, and the source's .PNG ending comes out in
        // lower case.
        QCOMPARE(files.first(), QStringLiteral("big-01.png"));
        QCOMPARE(QImage(out + "/big-01.png").size(), QSize(1, 35));
        QCOMPARE(m_recorder->messages.back().caption, std::string("Success"));
    }

    void failingRunShowsTheErrorThenWhatWasWritten() {
        m_form->Ekle(picture("first.png", 10, 10));
        const QString broken = m_dir->filePath("broken.png");
        QFile file(broken);
        file.open(QIODevice::WriteOnly);
        // The eight-byte signature that opens a PNG file, then text where the first chunk should
        // be: recognised as PNG, but impossible to decode.
        file.write("\x89PNG\r\n\x1a\nbroken");
        file.close();
        // Listed directly with a made-up size, because Ekle() would read the file and throw.
        m_form->ListView1->appendRow(broken, "10", "10");
        m_form->Ekle(picture("last.png", 10, 10));
        const QString out = m_dir->filePath("out");
        tessellor::testing::splitByGridInto(*m_form, *m_dialogs, out, 1, 1);

        // The tile finished before the failure stays, and last.png is not cut, as the run ends at
        // the broken picture.
        QCOMPARE(outputFiles(out), QStringList{"first-1.png"});
        QCOMPARE(m_recorder->messages.size(), std::size_t{2});
        QCOMPARE(m_recorder->messages[0].caption, std::string("Tessellor"));
        QVERIFY(m_recorder->messages[0].text.find("broken.png") != std::string::npos);
        QCOMPARE(m_recorder->messages[1].caption, std::string("Stopped"));
        QCOMPARE(QString::fromStdString(m_recorder->messages[1].text),
                 "Stopped at broken.png, which could not be cut. 1 tile of 1 picture was "
                 "written.\r\rFile Location: " +
                     out);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // A file that says PNG and holds nothing more: listed with a size, it fails when it is cut.
    QString brokenPicture(const QString& name) {
        // Returns the path of a file with a PNG signature and no picture data. The file is closed
        // as `file` goes out of scope, so its contents are on disk before the caller uses the
        // path.
        const QString path = m_dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("\x89PNG\r\n\x1a\nbroken") < 0)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    void failingPictureAsksWhetherToGoOn_data() {
        QTest::addColumn<QStringList>("choices");  // the buttons pressed, in order
        QTest::addColumn<int>("asked");
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<QString>("skipped");  // the completion's end; empty: stopped

        // In name order, as outputFiles() returns them, although middle.png is cut before
        // last.png.
        const QStringList all{"first-1.png", "last-1.png", "middle-1.png"};
        // %1 stands for the folder and appears twice; a single arg() call fills in both.
        const QString both = "\r\r2 pictures were skipped:\r%1/bad1.png\r%1/bad2.png";
        // With no choice queued the box gets its default, Stop, so bad1.png ends the run after the
        // first tile.
        QTest::newRow("Stop, the default")
            << QStringList{} << 1 << QStringList{"first-1.png"} << QString();
        QTest::newRow("Skip each") << QStringList{"Skip", "Skip"} << 2 << all << both;
        QTest::newRow("Skip All asks once") << QStringList{"Skip All"} << 1 << all << both;
        // The run goes past bad1.png, cuts middle.png and ends at bad2.png, so last.png has no
        // tile.
        QTest::newRow("Skip, then Stop") << QStringList{"Skip", "Stop"} << 2
                                         << QStringList{"first-1.png", "middle-1.png"} << QString();
    }

    // The error box of a failing picture offers to skip it, to skip every one that fails, or to
    // stop as a failure always did; the completion names what was skipped.
    void failingPictureAsksWhetherToGoOn() {
        QFETCH(QStringList, choices);
        QFETCH(int, asked);
        QFETCH(QStringList, tiles);
        QFETCH(QString, skipped);

        m_form->Ekle(picture("first.png", 10, 10));
        m_form->ListView1->appendRow(brokenPicture("bad1.png"), "10", "10");
        m_form->Ekle(picture("middle.png", 10, 10));
        m_form->ListView1->appendRow(brokenPicture("bad2.png"), "10", "10");
        m_form->Ekle(picture("last.png", 10, 10));
        const QString out = m_dir->filePath("out");
        QDir().mkpath(out);
        m_dialogs->folders.push_back(QStringList{out});
        m_form->SpinEdit1->setValue(1);
        m_form->SpinEdit2->setValue(1);
        for (const QString& choice : choices)
            m_recorder->choices.push_back(choice.toStdString());
        m_form->Button1->click();

        QCOMPARE(outputFiles(out), tiles);
        const auto& boxes = m_recorder->messages;
        // One box for each picture asked about, and the report at the end. Under Skip All the
        // second failure adds none.
        QCOMPARE(boxes.size(), std::size_t(asked + 1));
        for (int i = 0; i < asked; ++i) {
            // The error box as it always was, with the choice in place of OK.
            QCOMPARE(boxes[i].caption, std::string("Tessellor"));
            QCOMPARE(boxes[i].icon, platform::MessageIcon::Error);
            QVERIFY(boxes[i].text.find(i == 0 ? "bad1.png" : "bad2.png") != std::string::npos);
            QCOMPARE(boxes[i].buttons, (std::vector<std::string>{"Skip", "Skip All", "Stop"}));
            QCOMPARE(boxes[i].defaultButton, std::string("Stop"));
        }
        if (skipped.isEmpty()) {
            // Stopped at the last picture asked about, as any stopped run: what was written.
            QCOMPARE(boxes.back().caption, std::string("Stopped"));
            // A run that asked once ended at bad1.png; one that asked twice had skipped it and
            // ended at bad2.png.
            QVERIFY(boxes.back().text.starts_with(asked == 1 ? "Stopped at bad1.png,"
                                                             : "Stopped at bad2.png,"));
        } else {
            QCOMPARE(boxes.back().caption, std::string("Success"));
            QCOMPARE(QString::fromStdString(boxes.back().text),
                     "Process completed!\r\rFile Location: " + out + "\r\rTiles written: 3" +
                         skipped.arg(m_dir->path()));
        }
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void earlyFailureIsAnsweredAndReported_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("report");
        QTest::addColumn<int>("tiles");
        // Each whole picture gives 2 x 2 = 4 tiles: skipping keeps those of first.png and
        // last.png, which makes 8, while stopping keeps just the 4 of first.png.
        QTest::newRow("Skip") << "Skip"
                              << "Process completed!\r\rFile Location: %1\r\rTiles written: 8"
                                 "\r\r1 picture was skipped:\r%2"
                              << 8;
        QTest::newRow("Stop") << "Stop"
                              << "Stopped at cut.jpg, which could not be cut. 4 tiles of 1 "
                                 "picture were written.\r\rFile Location: %1"
                              << 4;
    }

    // A JPEG cut short after it was added, second in the list, fails before the progress box is
    // due. The real error box asks; the progress box waits until it is answered, so its buttons
    // work, and the run ends with its report.
    void earlyFailureIsAnsweredAndReported() {
        QFETCH(QString, choice);
        QFETCH(QString, report);
        QFETCH(int, tiles);
        m_form->Ekle(picture("first.png", 40, 40));
        const QString cut = m_dir->filePath("cut.jpg");
        QImage photo(400, 300, QImage::Format_RGB888);
        photo.fill(QColor(200, 120, 40));
        QVERIFY(photo.save(cut, "JPG", 90));
        m_form->Ekle(cut);
        m_form->Ekle(picture("last.png", 40, 40));
        // Lets the preview finish with the files before one of them is shortened below.
        QVERIFY(tessellor::testing::waitForPreview(*m_form));
        QFile file(cut);
        // A third of the file still holds the start of the JPEG but not all of its data, so the
        // picture that was listed without trouble now fails when it is cut.
        QVERIFY(file.resize(file.size() / 3));
        const QString out = m_dir->filePath("out");
        QDir().mkpath(out);
        m_dialogs->folders.push_back(QStringList{out});
        m_form->SpinEdit1->setValue(2);
        m_form->SpinEdit2->setValue(2);
        platform::setButtonMessageBoxHook({});  // the real box

        bool progressOverQuestion = false;
        bool answered = false;
        // Not started yet, and isValid() is false until it is: that is how the timer below knows
        // it is seeing the box for the first time.
        QElapsedTimer open;
        QTimer answerer;
        // The box runs an event loop of its own while click() is still waiting, and this timer
        // keeps ticking in it. That makes it the one place from which the box can be answered.
        connect(&answerer, &QTimer::timeout, [&] {
            QMessageBox* box = nullptr;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* found = qobject_cast<QMessageBox*>(window); found && found->isVisible())
                    box = found;
            }
            if (!box)
                return;
            if (!open.isValid())
                open.start();
            auto* progress = m_form->findChild<QProgressDialog*>("SplitProgress");
            // Once true it stays true, so a progress box that shows for a single tick over the
            // question is still caught.
            progressOverQuestion = progressOverQuestion || (progress && progress->isVisible());
            // Past the half second that brings the progress box.
            if (open.elapsed() < 800)
                return;
            for (QAbstractButton* button : box->buttons()) {
                // Buttons are found by their text, and `answered` limits this to one click, even
                // if the box is still open at the next tick.
                if (button->text() == choice && !answered) {
                    answered = true;
                    QTest::mouseClick(button, Qt::LeftButton);
                }
            }
            // A click the window did not take leaves the box open: closed here so the test ends.
            if (open.elapsed() > 3000)
                box->done(0);
        });
        answerer.start(20);
        m_form->Button1->click();
        answerer.stop();

        // Checked first: if no box appeared, `open` was not started and its elapsed time below
        // would mean nothing.
        QVERIFY(answered);
        QVERIFY(!progressOverQuestion);
        QVERIFY2(open.elapsed() < 3000, "the box did not take the click");
        QCOMPARE(outputFiles(out).size(), tiles);
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});  // the report
        // Uses replace() and not arg(), since the report for Stop has no %2 and replace() simply
        // finds nothing there.
        QCOMPARE(QString::fromStdString(m_recorder->messages[0].text),
                 QString(report).replace("%1", out).replace("%2", cut));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void unreadableRowsAreNamedFirst_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("split the others") << true;
        QTest::newRow("no") << false;
    }

    // Rows that could not be read as they were added are named before anything is cut, and the
    // run leaves them out.
    void unreadableRowsAreNamedFirst() {
        QFETCH(bool, answer);
        m_form->Ekle(picture("good.png", 10, 10));
        const QString bad = brokenPicture("bad.png");
        // Adding the file throws, yet its row stays in the list, marked as unreadable; the next
        // line but one finds it at index 1.
        QVERIFY_THROWS_EXCEPTION(std::exception, m_form->Ekle(bad));
        m_form->Ekle(picture("fine.png", 10, 10));
        QVERIFY(tessellor::app::SourceListView::isUnreadable(m_form->ListView1->topLevelItem(1)));
        const QString out = m_dir->filePath("out");
        QDir().mkpath(out);
        m_dialogs->folders.push_back(QStringList{out});
        m_form->SpinEdit1->setValue(1);
        m_form->SpinEdit2->setValue(1);
        m_recorder->answer = answer;
        m_form->Button1->click();

        // One question covers the unreadable rows, asked after the folder was chosen and before
        // the first tile.
        QCOMPARE(m_recorder->questions.size(), std::size_t{1});
        QCOMPARE(m_recorder->questions[0].caption, std::string("Confirm"));
        QCOMPARE(QString::fromStdString(m_recorder->questions[0].text),
                 "1 listed picture cannot be read:\r" + bad + "\r\rSplit the other 2?");
        // Refusing ends the command without a report, as no run took place.
        if (!answer) {
            QCOMPARE(outputFiles(out), QStringList());
            QVERIFY(m_recorder->messages.empty());
            return;
        }
        // Never opened, so never an error box.
        QCOMPARE(outputFiles(out), (QStringList{"fine-1.png", "good-1.png"}));
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(m_recorder->messages[0].text),
                 "Process completed!\r\rFile Location: " + out +
                     "\r\rTiles written: 2\r\r1 picture was skipped:\r" + bad);
    }

    // Cancel while the second picture is cut: the first keeps its tiles, the second none, and
    // the box names the picture and counts what was written.
    void cancelKeepsWholePicturesAndSaysSo() {
        m_form->Ekle(picture("one.png", 40, 40));
        // Far larger than the first picture, so that its cutting lasts long enough for the timer
        // to press Cancel in the middle of it.
        m_form->Ekle(picture("Holiday.png", 3000, 3000));
        const QString out = m_dir->filePath("out");
        QDir().mkpath(out);
        m_dialogs->folders.push_back(QStringList{out});
        m_form->SpinEdit1->setValue(2);
        m_form->SpinEdit2->setValue(2);
        QTimer canceller;
        connect(&canceller, &QTimer::timeout, [&] {
            auto* dialog = m_form->findChild<QProgressDialog*>("SplitProgress");
            // The label names the picture being cut, so waiting for this name puts the press after
            // one.png has been finished.
            if (dialog && dialog->labelText().contains("Holiday.png")) {
                dialog->findChild<QPushButton*>()->click();
                // One press is enough; further ticks would look for a dialog that is on its way
                // out.
                canceller.stop();
            }
        });
        canceller.start(0);
        m_form->Button1->click();
        canceller.stop();

        QCOMPARE(outputFiles(out),
                 (QStringList{"one-1.png", "one-2.png", "one-3.png", "one-4.png"}));
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QCOMPARE(m_recorder->messages[0].caption, std::string("Stopped"));
        QCOMPARE(QString::fromStdString(m_recorder->messages[0].text),
                 "Stopped while cutting Holiday.png; none of its tiles were kept. 4 tiles of 1 "
                 "picture were written.\r\rFile Location: " +
                     out);
    }

    void everyWayOutJoinsTheWorker_data() {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<QString>("failingSource");
        QTest::addColumn<std::optional<SplitOutcome::End>>("result");  // none: the run throws
        QTest::addColumn<int>("mostOpened");  // the next picture is read while tiles are written
        QTest::addColumn<int>("tiles");

        using End = SplitOutcome::End;
        // Three pictures of four tiles each, all opened and all written.
        QTest::newRow("completes")
            << Ending::None << QString() << std::optional(End::Completed) << 3 << 12;
        // The second picture counts as opened although it fails, and the first one's 4 tiles are
        // kept. The error leaves the run as an exception, so there is no outcome.
        QTest::newRow("picture fails") << Ending::None << "two" << std::optional<End>() << 2 << 4;
        // Each of these comes while the first picture opens and stops the run at its first
        // band of rows: the picture keeps none of its tiles. Only the user's Cancel leaves
        // something to tell.
        QTest::newRow("cancelled")
            << Ending::Cancel << QString() << std::optional(End::Stopped) << 1 << 0;
        QTest::newRow("window closed")
            << Ending::CloseWindow << QString() << std::optional(End::Abandoned) << 1 << 0;
        QTest::newRow("window destroyed")
            << Ending::DestroyWindow << QString() << std::optional(End::Abandoned) << 1 << 0;
    }

    // Inside the application's own event loop, as in the program, so that closing the last
    // window quits it.
    void everyWayOutJoinsTheWorker() {
        QFETCH(Ending, ending);
        QFETCH(QString, failingSource);
        QFETCH(std::optional<SplitOutcome::End>, result);
        QFETCH(int, mostOpened);
        QFETCH(int, tiles);

        const QString out = m_dir->filePath("out");
        QDir().mkpath(out);
        // The sources are bare names and not files: the opener below makes up a picture for each,
        // and just the tiles reach the disk.
        tessellor::split::SplitJob job;
        job.sources = {"one", "two", "three"};
        job.folder = out.toStdString();
        job.layout = tessellor::split::GridSettings{2, 2, false, false};

        // The worker holds a copy of the opener, hence of `alive`, until it is destroyed.
        const auto alive = std::make_shared<int>();
        std::atomic<int> opens{0};
        std::atomic<int> live{0};
        std::atomic<bool> triggered{false};
        const std::string failing = failingSource.toStdString();
        const tessellor::split::PictureOpener open = [alive, &opens, &live, &triggered, ending,
                                                      failing](const std::string& path,
                                                               tessellor::codecs::Orient) {
            // Counted before anything can fail, so a picture that throws is included in `opens`.
            const int count = ++opens;
            if (path == failing)
                throw tessellor::base::Error("cannot read " + path);
            // Holds the first picture back until the timer has started the ending. The ten-second
            // limit lets the test fail instead of hanging if that does not happen.
            if (count == 1 && ending != Ending::None) {
                // Long enough for the ending to reach the worker before the first tile.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!triggered && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // `triggered` is set just before the ending is carried out, so the worker waits a
                // little longer for the press, close or destruction itself to take effect.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            return std::make_unique<CountedRows>(live);
        };

        // Taken before the run, as the baseline: it covers `alive` and the copy inside `open`. Any
        // copy the worker still held afterwards would make the count higher.
        const long holders = alive.use_count();

        QTimer trigger;
        connect(&trigger, &QTimer::timeout, [&] {
            if (opens == 0 || triggered)
                return;
            // Set before the ending is carried out, because closing or destroying the window may
            // handle events, and another tick must not act a second time.
            triggered = true;
            switch (ending) {
                case Ending::None:
                    break;
                case Ending::Cancel:
                    m_form->findChild<QProgressDialog*>("SplitProgress")
                        ->findChild<QPushButton*>()
                        ->click();
                    break;
                case Ending::CloseWindow:
                    m_form->close();
                    break;
                // Destroys the window while runSplitWithProgress() is still working for it further
                // up the stack; the run has to notice this and return as abandoned.
                case Ending::DestroyWindow:
                    m_form.reset();
                    break;
            }
        });
        trigger.start(5);

        std::optional<SplitOutcome> outcome;
        QString error;
        // Queued so that the run starts inside exec(). If closing the last window quits the
        // application, exec() still cannot return before this function has, so `outcome` or
        // `error` is set by then.
        QTimer::singleShot(0, qApp, [&] {
            // Caught here, as an exception must not travel through Qt's event loop.
            try {
                outcome = tessellor::app::runSplitWithProgress(m_form.get(), job, open, 12);
            } catch (const tessellor::base::Error& e) {
                error = QString::fromUtf8(e.what());
            }
            QCoreApplication::exit();
        });
        QCoreApplication::exec();
        trigger.stop();

        // No outcome means the run threw, which the row expresses as an empty optional; the error
        // text is then checked instead.
        QCOMPARE(outcome ? std::optional(outcome->end) : std::nullopt, result);
        QCOMPARE(error, result ? QString() : "cannot read two");
        if (outcome && outcome->end != SplitOutcome::End::Abandoned)
            QCOMPARE(outcome->tiles, static_cast<long long>(tiles));
        QCOMPARE(alive.use_count(), holders);  // the worker is gone, so its thread was joined
        QCOMPARE(live.load(), 0);
        // An upper bound and not an exact number, as whether the next picture is opened ahead
        // depends on timing.
        QVERIFY(opens <= mostOpened);
        QCOMPARE(outputFiles(out).size(), tiles);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        // After the window was destroyed there is nothing left to search, and m_form is null.
        if (m_form)
            QCOMPARE(m_form->findChild<QProgressDialog*>("SplitProgress"), nullptr);
    }

    // Lets a slow run go on until the progress box appears, then presses its Cancel with the
    // mouse.
    void longRunShowsProgressAndCancelStopsIt() {
        const QString out = m_dir->filePath("slow");
        QDir().mkpath(out);
        tessellor::split::SplitJob job;
        job.sources = {"one", "two", "three"};
        job.folder = out.toStdString();
        job.layout = tessellor::split::GridSettings{2, 2, false, false};
        // Each picture takes 400 ms to open, so the first can be finished before the box appears
        // after half a second, while there is still work left to cancel.
        const auto slowDecode = [](const std::string&, tessellor::codecs::Orient) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            return tessellor::codecs::rowsOf(tessellor::codecs::Raster(8, 8));
        };
        // Stays negative until the box is first seen, which limits the checks and the click to one
        // tick, and fails the later check if the box did not appear.
        qint64 shownAfterMs = -1;
        QElapsedTimer clock;
        clock.start();
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, [&] {
            auto* dialog = m_form->findChild<QProgressDialog*>("SplitProgress");
            if (dialog && dialog->isVisible() && shownAfterMs < 0) {
                shownAfterMs = clock.elapsed();
                // A failed check here returns from the lambda alone; Qt Test still marks the test
                // as failed.
                QVERIFY(dialog->labelText().contains("Cutting picture"));
                QVERIFY(dialog->labelText().contains(" of 12"));
                QCOMPARE(dialog->maximum(), 12);  // counted in tiles
                QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
            }
        });
        watcher.start(50);
        const SplitOutcome outcome =
            tessellor::app::runSplitWithProgress(m_form.get(), job, slowDecode, 12);
        watcher.stop();
        QVERIFY(shownAfterMs >= 500);  // not before half a second
        QCOMPARE(outcome.end, SplitOutcome::End::Stopped);
        const int written = outputFiles(out).size();
        // At least one picture was finished and not all three. As pictures keep all of their four
        // tiles or none, this means 4 or 8.
        QVERIFY(written >= 1 && written < 12);
        QCOMPARE(outcome.tiles, static_cast<long long>(written));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }
};

// Written out because the tests need the program's own application class. It is built before the
// test object, as widgets need an application, and so outlives it; the exit code is qExec()'s,
// which is 0 when all tests pass.
int main(int argc, char** argv) {
    tessellor::app::TessellorApplication application(argc, argv);
    SplitCommandsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "split_commands_test.moc"
