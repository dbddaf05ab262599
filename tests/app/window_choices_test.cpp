// The window's choices from one start to the next: what a first start shows, what comes back
// after a restart, what an unusable stored value falls back to, the store shared with the
// update check, the output format and JPEG quality, and the two remembered folders.

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLockFile>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/last_folder.h"
#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/tessellor_application.h"
#include "app/window_choices.h"
#include "codecs/codec_table.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "platform/settings_store.h"
#include "service/update_check.h"
#include "support/built_formats.h"
#include "support/message_recorder.h"
#include "support/scripted_dialogs.h"

using tessellor::app::TAppForm;
namespace app = tessellor::app;
namespace codecs = tessellor::codecs;
namespace platform = tessellor::platform;

namespace {

// The store's key name is derived from this title, so it has to be the one the window uses; with
// another, store() would look at a different file than the form.
constexpr char kTitle[] = "QUORBEL - Tessellor";

// The first step of a JPEG file's luminance table: 16 scaled for its quality.
int luminanceDcStep(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = file.readAll();
    // FF DB opens a quantisation table segment. Two marker bytes, two length bytes and one byte
    // for precision and table number come before the values, so the first step is at offset 5. At
    // quality 50 it is 16; at 75 the scale is 50 percent and it is 8; at 90, 20 percent gives 3. A
    // file that cannot be read, or has no such table, gives -1.
    const qsizetype at = bytes.indexOf("\xFF\xDB");
    return at < 0 || at + 5 >= bytes.size() ? -1 : static_cast<unsigned char>(bytes[at + 5]);
}

// Returns a list and not one name, so that a test also notices when no format, or more than one,
// is checked.
QStringList checkedFormats(const TAppForm& form) {
    QStringList checked;
    for (const QAction* action : form.OutputFormatGroup->actions()) {
        if (action->isChecked())
            checked << action->text();
    }
    return checked;
}

}  // namespace

// A test here calls start() itself, because many first have to put something into the store.
// m_config stands for the user's settings folder and outlives the form, which lets restart() show
// what was really written to disk; m_dir holds the pictures and the tiles.
class WindowChoicesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<tessellor::testing::MessageRecorder> m_recorder;
    std::unique_ptr<TAppForm> m_form;
    tessellor::testing::ScriptedDialogs* m_dialogs = nullptr;
    // What the quality dialog is given, 0 for "As the source"; none: Cancel.
    std::optional<int> m_qualityAnswer;
    // Stays at -1 until a quality dialog has come up, so a test can tell that case from a dialog
    // that opened at 0.
    int m_qualityShown = -1;  // 0: "As the source"
    QString m_qualityLabel;

    // A start of the program: the remembered folders are those of a new process.
    void start() {
        // Both folders live outside the form and would survive a restart within this process.
        // Without clearing them a test could not tell a folder read from the store from one merely
        // left over.
        app::LastFolder().clear();
        app::LastSourceFolder().clear();
        m_form = std::make_unique<TAppForm>();
        m_form->TimerChecker->stop();
        auto dialogs = std::make_unique<tessellor::testing::ScriptedDialogs>();
        m_dialogs = dialogs.get();
        m_form->setFileDialogs(std::move(dialogs));
        m_form->setDialogRunner([this](QDialog& dialog) {
            auto* input = qobject_cast<QInputDialog*>(&dialog);
            if (!input || dialog.objectName() != "QualityDialog")
                return int(QDialog::Rejected);
            // Noted before the answer is looked at, so the value the dialog opened at is known
            // after a Cancel too.
            m_qualityShown = input->intValue();
            m_qualityLabel = input->labelText();
            // "As the source" first, then 1 to 100.
            const QSpinBox* box = input->findChild<QSpinBox*>();
            // A dialog with another range or without the special text for 0 is cancelled, so the
            // tests that expect a new quality then fail.
            if (input->intMinimum() != 0 || input->intMaximum() != 100 || !box ||
                box->specialValueText() != "As the source")
                return int(QDialog::Rejected);
            if (!m_qualityAnswer)
                return int(QDialog::Rejected);
            input->setIntValue(*m_qualityAnswer);
            return int(QDialog::Accepted);
        });
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    // Saves by way of Exit, as a user would, then destroys the form and builds the next one on the
    // same settings folder. References and pointers into the old form are no longer valid
    // afterwards.
    void restart() {
        m_form->MenuItem2->trigger();  // "Exit"
        QVERIFY(!m_form->isVisible());
        m_form.reset();
        start();
    }

    // init() points XDG_CONFIG_HOME at m_config, and the program keeps its settings in this folder
    // below it.
    std::filesystem::path settingsFolder() const {
        return std::filesystem::path(QFile::encodeName(m_config->path()).toStdString()) /
               "ServiceModules";
    }

    // The store as the update check opens it.
    platform::SettingsStore store() const {
        // A new store on each call, so what a test reads comes from the file and not from values
        // the window holds in memory.
        return platform::SettingsStore(settingsFolder(),
                                       tessellor::service::settingsKeyName(kTitle));
    }

    // Copies a fixture to `name` under m_dir, making the folders in between. QFile::copy() does
    // not replace an existing file, so each name should be used once in a test.
    QString picture(const char* fixture, const QString& name) {
        const QString path = m_dir->filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::copy(QStringLiteral(TESSELLOR_FIXTURES "/decode/") + fixture, path);
        return path;
    }

    QString folder(const QString& name) {
        const QString path = m_dir->filePath(name);
        QDir().mkpath(path);
        return path;
    }

    // Splits the list into `out` on the grid page.
    void splitInto(const QString& out) {
        // The answer has to be waiting before the click asks for a folder. The page is set as
        // well, because the choices under test include the page.
        m_dialogs->folders.push_back(QStringList{out});
        m_form->PageControl1->setCurrentIndex(0);
        QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    }

    // Every control at its first-start value, with Same as Source and quality as the source.
    void verifyFirstStart() {
        // Called after good, missing and broken stores alike. It looks at all the listed controls
        // each time, so one bad stored value that upset another choice would be noticed too.
        const TAppForm& f = *m_form;
        QCOMPARE(f.SpinEdit1->value(), 3);
        QCOMPARE(f.SpinEdit2->value(), 4);
        QCOMPARE(f.SpinEdit3->value(), 100);
        QCOMPARE(f.SpinEdit4->value(), 100);
        for (const app::SpinEdit* margin :
             {f.SpinEditLeft, f.SpinEditRight, f.SpinEditTop, f.SpinEditBottom})
            QCOMPARE(margin->value(), 0);
        QCOMPARE(f.PageControl1->currentIndex(), 0);
        QVERIFY(!f.Inverse1->isChecked());
        QVERIFY(!f.MakeOutputSizesEqual->isChecked());
        QVERIFY(!f.ExcludeMargins1->isChecked());
        QVERIFY(!f.GroupBox1->isVisible());
        QVERIFY(f.AddNumberPadding1->isChecked());
        QCOMPARE(checkedFormats(f), QStringList{"Same as Source"});
        QVERIFY(!f.quality());
        // Equal minimum and maximum mean a fixed width, which is how the preview's width is set.
        QCOMPARE(f.Image1->minimumWidth(), 217);
        QCOMPARE(f.Image1->maximumWidth(), 217);
        QCOMPARE(f.width(), 649);
        // The menu bar's height depends on style and font, so it is asked for rather than written
        // as a number.
        QCOMPARE(f.height(), 424 + f.menuBar()->sizeHint().height());
        QCOMPARE(app::LastFolder(), QString());
        QCOMPARE(app::LastSourceFolder(), QString());
    }

private slots:
    void init() {
        m_config = std::make_unique<QTemporaryDir>();
        m_dir = std::make_unique<QTemporaryDir>();
        // Set before any form or store is made, since this is what leads them to the test's own
        // folder instead of the user's settings.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
        m_recorder = std::make_unique<tessellor::testing::MessageRecorder>();
        m_qualityAnswer.reset();
        m_qualityShown = -1;
    }

    void cleanup() {
        m_form.reset();
        m_recorder.reset();
    }

    void firstStartShowsTheFirstStartValues_data() {
        QTest::addColumn<bool>("checkValuesStored");
        QTest::newRow("nothing stored") << false;
        QTest::newRow("only the update check's values") << true;
    }

    void firstStartShowsTheFirstStartValues() {
        QFETCH(bool, checkValuesStored);
        if (checkValuesStored) {
            // The file then exists, but holds none of the window's values: each of them has to
            // fall back by itself, not just when there is no file.
            platform::SettingsStore values = store();
            values.writeText("ShowUpdate", "0");
            values.writeText("LastUpdateCheckCount", "2");
        }
        start();
        verifyFirstStart();

        // Saving first-start values and starting again changes nothing.
        restart();
        verifyFirstStart();
        QVERIFY(m_recorder->messages.empty());
    }

    void choicesComeBackAfterARestart() {
        start();
        m_form->Ekle(picture("png-rgb-8.png", "sources/a.png"));
        // Adding a folder sets the remembered source folder, and the split after it sets the
        // output folder. Both are checked after the restart.
        m_dialogs->folders.push_back(QStringList{folder("sources")});
        m_form->AddFolder1->trigger();
        splitInto(folder("out"));

        // This reference ends with the form in restart(), hence the second one, `g`, below.
        TAppForm& f = *m_form;
        f.SpinEdit1->setValue(7);
        f.SpinEdit2->setValue(2);
        f.Inverse1->setChecked(true);
        f.MakeOutputSizesEqual->setChecked(true);
        f.SpinEdit3->setValue(250);
        f.SpinEdit4->setValue(120);
        f.ExcludeMargins1->trigger();
        f.SpinEditLeft->setValue(1);
        f.SpinEditRight->setValue(2);
        f.SpinEditTop->setValue(3);
        // The largest margin that is taken; one more, 1000000000, is refused in the table of
        // unusable values.
        f.SpinEditBottom->setValue(999999999);
        f.AddNumberPadding1->trigger();
        f.findChild<QAction*>("OutputFormatPNG1")->trigger();
        m_qualityAnswer = 40;
        f.Quality1->trigger();
        // The dialog opened at 0, "As the source", because no quality had been chosen yet.
        QCOMPARE(m_qualityShown, 0);
        // Set after the split, since splitInto() switches to the first page.
        f.PageControl1->setCurrentIndex(1);
        f.resize(700, 520);
        f.move(15, 25);
        f.Image1->setFixedWidth(260);
        // Taken from the window and not from the numbers above, so the test compares with what the
        // window system really made of them.
        const QRect geometry = f.geometry();
        // The update check's value, written by a store of its own, is kept.
        store().writeText("ShowUpdate", "0");

        restart();
        const TAppForm& g = *m_form;
        QCOMPARE(g.SpinEdit1->value(), 7);
        QCOMPARE(g.SpinEdit2->value(), 2);
        QVERIFY(g.Inverse1->isChecked());
        QVERIFY(g.MakeOutputSizesEqual->isChecked());
        QCOMPARE(g.SpinEdit3->value(), 250);
        QCOMPARE(g.SpinEdit4->value(), 120);
        QVERIFY(g.ExcludeMargins1->isChecked());
        QVERIFY(g.GroupBox1->isVisible());
        QCOMPARE(g.SpinEditLeft->value(), 1);
        QCOMPARE(g.SpinEditRight->value(), 2);
        QCOMPARE(g.SpinEditTop->value(), 3);
        QCOMPARE(g.SpinEditBottom->value(), 999999999);
        QVERIFY(!g.AddNumberPadding1->isChecked());
        QCOMPARE(checkedFormats(g), QStringList{"PNG"});
        QCOMPARE(g.quality().value_or(0), 40);
        QCOMPARE(g.PageControl1->currentIndex(), 1);
        QCOMPARE(g.geometry(), geometry);
        QCOMPARE(g.Image1->minimumWidth(), 260);
        QCOMPARE(app::LastSourceFolder(), m_dir->filePath("sources"));
        QCOMPARE(app::LastFolder(), m_dir->filePath("out"));
        // The window saved its own choices to the same file on Exit and must not have dropped a
        // value it does not know.
        QCOMPARE(store().readText("ShowUpdate"), std::optional<std::string>("0"));
        QCOMPARE(store().readText("Columns"), std::optional<std::string>("7"));

        // The dialogs start at the folders the last run left.
        m_dialogs->folders.push_back(std::nullopt);
        m_form->AddFolder1->trigger();
        QCOMPARE(m_dialogs->folderStarts.last(), m_dir->filePath("sources"));
        m_form->AddFile1->trigger();
        QCOMPARE(m_dialogs->pictureStarts.last(), m_dir->filePath("sources"));
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});  // the split's completion
        QCOMPARE(m_recorder->messages[0].caption, std::string("Success"));
    }

    void unusableValuesFallBackToTheFirstStartValues_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");  // a whole ini file when name is empty
        // Shows name and value in the row's title, so a failure tells which stored text caused it.
        const auto row = [](const char* name, const char* value) {
            QTest::addRow("%s=%s", name, value) << QString(name) << QString::fromUtf8(value);
        };
        // Below the smallest, above the largest, not a number at all, or a number with something
        // more: a value must be a whole decimal number in range from its first character to its
        // last.
        for (const char* bad : {"0", "-3", "abc", "1000000000", "", "3.5", "3x", "0x7FFFFFFF"})
            row("Columns", bad);
        row("Rows", "4 rows");
        row("TileWidth", "0");
        row("MarginLeft", "-1");
        row("MarginBottom", "1000000000");
        // The pages are numbered 0 to 2, so 3 is the first number past the end.
        row("Page", "3");
        row("Page", "-1");
        row("Inverse", "yes");
        row("EqualOutputDimensions", "2");
        row("ExcludeMargins", "on");
        row("AddNumberPadding", "");
        // The comparison is exact: another case, a leading dot or a longer spelling is not taken
        // for the format it resembles.
        for (const char* bad : {"ico", "JPG", ".png", "jpeg", ""})
            row("OutputFormat", bad);
        for (const char* bad : {"0", "101", "ninety"})
            row("TileQuality", bad);
        // None of these restores a window, so the first-start size of 649 wide must remain.
        for (const char* bad : {"not base64!", "", "AAAA", "QUJD"})
            row("WindowGeometry", bad);
        row("PreviewWidth", "29");
        row("PreviewWidth", "100000");
        row("LastSourceFolder", "/no/such/folder");
        // An existing path, but a file: it must be a folder to be remembered as one.
        row("LastOutputFolder", TESSELLOR_FIXTURES "/decode/png-rgb-8.png");
        // These rows have no name and replace the whole file: values of the wrong type under known
        // names, a section header that is never closed, and bytes that are no settings text.
        row("",
            "[Settings]\nColumns=5, 6\nRows=@Variant(\\0\\0\\0\\x7f)\nJpegQuality=@Invalid()\n");
        row("", "[Settings\nColumns=5\n");
        row("", "\x89PNG\r\n\x1a\n\xff\xfe=\x01");
    }

    void unusableValuesFallBackToTheFirstStartValues() {
        QFETCH(QString, name);
        QFETCH(QString, value);
        if (name.isEmpty()) {
            // Writing through a plain stream passes the store by, so the folder has to be made
            // here first.
            std::filesystem::create_directories(settingsFolder());
            std::ofstream(store().file(), std::ios::binary) << value.toStdString();
        } else {
            store().writeText(name.toStdString(), value.toStdString());
        }
        start();
        verifyFirstStart();
        QVERIFY(m_recorder->messages.empty());
    }

    // The update check keeps its values in the same file, through a store of its own, on a
    // thread of its own: neither loses the other's values, however their writes interleave.
    void theUpdateChecksStoreAndTheWindowKeepEachOthersValues() {
        start();
        constexpr int kWrites = 40;
        std::atomic<bool> failed{false};
        // The thread uses its own store object and no part of the form, which belongs to the main
        // thread. An exception leaving the thread would end the whole program, so it is turned
        // into a flag.
        std::thread check([&] {
            try {
                platform::SettingsStore values = store();
                for (int i = 1; i <= kWrites; ++i)
                    values.writeText("LastUpdateCheckCount", std::to_string(i));
            } catch (const std::exception&) {
                failed = true;
            }
        });
        for (int columns = 1; columns <= kWrites; ++columns) {
            m_form->SpinEdit1->setValue(columns);
            // Saves on each round rather than once at the end, so that the 40 saves here and the
            // 40 writes in the thread can fall between one another.
            QVERIFY(app::saveWindowChoices(*m_form));
        }
        // Joined before the values are read, so that both sides have finished writing.
        check.join();
        QVERIFY(!failed);
        // Both must end at 40. If one side wrote the file back from an older copy, the other's
        // value would be behind or gone.
        QCOMPARE(store().readText("LastUpdateCheckCount"),
                 std::optional<std::string>(std::to_string(kWrites)));
        QCOMPARE(store().readText("Columns"), std::optional<std::string>(std::to_string(kWrites)));
    }

    // Choices that cannot be saved cost the next start nothing but themselves: the window still
    // closes, without a word, and what the store held stays.
    void choicesThatCannotBeSavedLeaveTheStoreAsItWas() {
        // Puts a known 6 into the store, against which the failed save of 9 can be told apart.
        start();
        m_form->SpinEdit1->setValue(6);
        restart();
        QCOMPARE(m_form->SpinEdit1->value(), 6);

        m_form->SpinEdit1->setValue(9);
        {
            // Another copy of the program holding the store's lock past the store's wait.
            QLockFile lock(QString::fromStdString(store().file().string()) + ".lock");
            // Taken without waiting; it must succeed, or the window could save after all and the
            // rest would prove nothing.
            QVERIFY(lock.tryLock(0));
            // Announced before close(), since the warning comes during it. QtTest also fails the
            // test if the announced message never arrives, so this checks the warning as well as
            // hiding it.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^The window's choices were not saved: .* is "
                                                    "held by another program\\.$"));
            m_form->close();
            QVERIFY(!m_form->isVisible());
        }
        // Read after the block, where the lock has been released again.
        QCOMPARE(store().readText("Columns"), std::optional<std::string>("6"));
        m_form.reset();
        start();
        QCOMPARE(m_form->SpinEdit1->value(), 6);

        // A file where the settings folder belongs: no store at all, a first start each time.
        m_form.reset();
        QDir(QString::fromStdString(settingsFolder().string())).removeRecursively();
        // Opening for writing creates an empty file under the folder's name, so the folder can no
        // longer be made there.
        QFile(QString::fromStdString(settingsFolder().string())).open(QIODevice::WriteOnly);
        start();
        verifyFirstStart();
        m_form->SpinEdit1->setValue(9);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^The window's choices were not saved: The "
                                                "settings folder .* cannot be created\\.$"));
        // Tries to save the 9, fails with the warning announced above, and starts again with
        // first-start values.
        restart();
        verifyFirstStart();
        // The failures went to the log alone; no message box came up.
        QVERIFY(m_recorder->messages.empty());
    }

    void outputFormatAndQualityReachTheTiles() {
        start();
        const QMenu* settings = m_form->findChild<QMenu*>("Settings1");
        QStringList entries;
        for (const QAction* action : settings->actions())
            entries << action->text();
        // The empty texts are the separators between the menu's groups.
        QCOMPARE(entries,
                 (QStringList{"Exclude Margins", "Output Filename", "Output Format", "Quality...",
                              "", "Overlap...", "Edge Tiles", "Existing Tiles", "Write Manifest",
                              "", "Apply Orientation", "Keep Source Details",
                              "Snap Lines to JPEG Blocks", "", "Reset Tile Options"}));
        const QMenu* formats = m_form->findChild<QMenu*>("OutputFormat1");
        entries.clear();
        for (const QAction* action : formats->actions()) {
            QVERIFY(action->isCheckable());
            entries << action->text();
        }
        // The list is cut down to the formats this build has, so the test holds for builds without
        // some of the codecs.
        QCOMPARE(entries, tessellor::testing::ofBuiltFormats<QStringList>({{"", "Same as Source"},
                                                                           {".jpg", "JPEG"},
                                                                           {".png", "PNG"},
                                                                           {".gif", "GIF"},
                                                                           {".tif", "TIFF"},
                                                                           {".bmp", "BMP"},
                                                                           {".webp", "WebP"},
                                                                           {".heic", "HEIC"},
                                                                           {".avif", "AVIF"},
                                                                           {".jxl", "JPEG XL"}}));
        QCOMPARE(m_form->findChild<QAction*>("OutputFormatJPEGXL1") != nullptr,
                 tessellor::testing::builtFormat(".jxl"));
        QVERIFY(m_form->OutputFormatGroup->isExclusive());

        m_form->Ekle(picture("jpeg-baseline.jpg", "in/photo.jpg"));
        m_form->SpinEdit1->setValue(2);
        m_form->SpinEdit2->setValue(1);
        // Plain tiles: a JPEG's tiles on its block grid would otherwise be cut, not encoded.
        m_form->KeepSourceDetails1->setChecked(false);

        // Same as Source, as the source: plain tiles at 90.
        splitInto(folder("same"));
        QCOMPARE(QDir(m_dir->filePath("same")).entryList(QDir::Files),
                 (QStringList{"photo-1.jpg", "photo-2.jpg"}));
        // 16 scaled to 20 percent for quality 90 is 3.2, written as 3.
        QCOMPARE(luminanceDcStep(m_dir->filePath("same/photo-1.jpg")), 3);

        // A format of the menu, radio style.
        m_form->findChild<QAction*>("OutputFormatGIF1")->trigger();
        m_form->findChild<QAction*>("OutputFormatPNG1")->trigger();
        QCOMPARE(checkedFormats(*m_form), QStringList{"PNG"});
        splitInto(folder("png"));
        QCOMPARE(QDir(m_dir->filePath("png")).entryList(QDir::Files),
                 (QStringList{"photo-1.png", "photo-2.png"}));

        // The quality dialog: as the source, then 1 to 100, opening at the value in force;
        // Cancel keeps it.
        m_qualityAnswer = 40;
        m_form->Quality1->trigger();
        QCOMPARE(m_qualityShown, 0);
        QCOMPARE(m_form->quality().value_or(0), 40);
        // The formats it applies to, as the codec table names them.
        QCOMPARE(m_qualityLabel,
                 "Quality of " + QString::fromStdString(tessellor::codecs::qualityFormatNames()) +
                     " tiles, from 1 (smallest files) to 100 (best pictures).\nAs the source, "
                     "JPEG tiles of a JPEG source are cut without loss where they can be, the "
                     "rest written at 90:");
        QCOMPARE(m_form->Quality1->toolTip(),
                 "Quality of " + QString::fromStdString(tessellor::codecs::qualityFormatNames()) +
                     " tiles");
        // Without an answer the runner cancels the dialog.
        m_qualityAnswer.reset();
        m_form->Quality1->trigger();
        QCOMPARE(m_qualityShown, 40);
        QCOMPARE(m_form->quality().value_or(0), 40);

        m_form->SameAsSource1->trigger();
        splitInto(folder("q40"));
        // Below 50 the scale is 5000 / quality: 125 percent for 40, which makes 16 into 20.
        QCOMPARE(luminanceDcStep(m_dir->filePath("q40/photo-1.jpg")), 20);
        // A PNG source made into JPEG tiles takes the quality too.
        m_form->ListView1->clear();
        m_form->Ekle(picture("png-rgb-8.png", "in/flat.png"));
        m_form->findChild<QAction*>("OutputFormatJPEG1")->trigger();
        splitInto(folder("jpeg"));
        QCOMPARE(QDir(m_dir->filePath("jpeg")).entryList(QDir::Files),
                 (QStringList{"flat-1.jpg", "flat-2.jpg"}));
        QCOMPARE(luminanceDcStep(m_dir->filePath("jpeg/flat-2.jpg")), 20);
        for (const auto& message : m_recorder->messages)
            QCOMPARE(message.caption, std::string("Success"));
    }

    // Quality is "As the source" at first: a JPEG's tiles on its blocks are cut without loss,
    // keeping its tables. A quality chosen re-encodes them at it, and the readout, the options
    // line and the completion box say which; "Reset Tile Options" and a restart keep to it, and
    // a stored number stays that quality.
    void qualityAsTheSourceCutsAndAChosenOneReencodes() {
        start();
        QDir().mkpath(m_dir->filePath("in"));
        const QString photo = m_dir->filePath("in/photo.jpg");
        // ImageMagick draws the picture; the fixed seed makes it the same each time. Cut into two
        // columns, 64 x 32 is parted at 32, a multiple of both 8 and 16, so the line falls between
        // JPEG blocks.
        QCOMPARE(QProcess::execute("convert", {"-seed", "3", "-size", "64x32", "plasma:fractal",
                                               "-quality", "75", photo}),
                 0);
        // Quality 75 gives a step of 8, which none of the qualities chosen below gives, so the
        // step alone tells a cut tile from a re-encoded one.
        QCOMPARE(luminanceDcStep(photo), 8);
        m_form->Ekle(photo);
        m_form->SpinEdit1->setValue(2);
        m_form->SpinEdit2->setValue(1);
        // A hidden line counts as empty, whatever text it might still hold.
        const auto optionsLine = [&] {
            return m_form->TileOptionsLine1->isVisible() ? m_form->TileOptionsLine1->text()
                                                         : QString();
        };
        // Checks the readout before the split and the tiles and message after it, so the forecast
        // and the result are held against each other. A `step` of 8 means the source's tables were
        // kept, and just then must the message speak of tiles cut without loss.
        const auto splitsAs = [&](const char* out, int step, const char* readout) {
            QTRY_COMPARE(m_form->TileReadout1->text(), QString(readout));
            m_recorder->messages.clear();
            splitInto(folder(out));
            for (const char* tile : {"/photo-1.jpg", "/photo-2.jpg"})
                QCOMPARE(luminanceDcStep(m_dir->filePath(out + QString(tile))), step);
            QCOMPARE(m_recorder->messages.size(), std::size_t{1});
            QCOMPARE(QString::fromStdString(m_recorder->messages[0].text)
                         .contains("2 tiles cut without loss"),
                     step == 8);
        };
        QVERIFY(!m_form->quality());
        splitsAs("source", 8, "2 tiles of 32 x 32 px, cut without loss");
        QCOMPARE(optionsLine(), QString());

        m_qualityAnswer = 50;
        m_form->Quality1->trigger();
        QCOMPARE(m_qualityShown, 0);
        QCOMPARE(m_form->quality().value_or(0), 50);
        // At quality 50 the table is used unscaled, so the step is 16.
        splitsAs("q50", 16, "2 tiles of 32 x 32 px, re-encoded at quality 50");
        QCOMPARE(optionsLine(), QString("quality 50"));

        // Back to "As the source" in the dialog, and by "Reset Tile Options".
        m_qualityAnswer = 0;
        m_form->Quality1->trigger();
        QCOMPARE(m_qualityShown, 50);
        QVERIFY(!m_form->quality());
        QTRY_COMPARE(m_form->TileReadout1->text(),
                     QString("2 tiles of 32 x 32 px, cut without loss"));
        m_qualityAnswer = 50;
        m_form->Quality1->trigger();
        m_form->ResetTileOptions1->trigger();
        QVERIFY(!m_form->quality());

        restart();
        // Stored as a word and not left out, so the choice differs from a store that never had
        // one.
        QCOMPARE(store().readText("TileQuality"), std::optional<std::string>("source"));
        QVERIFY(!m_form->quality());
        // A chosen 90 is 90 after a restart.
        m_qualityAnswer = 90;
        m_form->Quality1->trigger();
        restart();
        QCOMPARE(m_form->quality().value_or(0), 90);
        // An earlier version's JpegQuality: its 90, which every closed window saved, did what as
        // the source does now; any other number is that quality.
        for (const auto& [stored, expected] :
             {std::pair{"90", std::optional<int>()}, std::pair{"75", std::optional<int>(75)}}) {
            m_form.reset();
            // The file is removed so that JpegQuality stands alone, without a TileQuality from an
            // earlier save.
            std::filesystem::remove(store().file());
            store().writeText("JpegQuality", stored);
            start();
            QCOMPARE(m_form->quality(), expected);
        }
        m_form.reset();
        // The loop last stored JpegQuality as 75, so getting 90 shows that TileQuality is the one
        // that counts.
        store().writeText("TileQuality", "90");
        start();
        QCOMPARE(m_form->quality().value_or(0), 90);
        m_form->Ekle(photo);
        m_form->SpinEdit1->setValue(2);
        m_form->SpinEdit2->setValue(1);
        splitsAs("q90", 3, "2 tiles of 32 x 32 px, re-encoded at quality 90");
        QCOMPARE(optionsLine(), QString("quality 90"));
    }

    // "Apply Orientation" turns what the list, the preview and the tiles see; "Keep Source
    // Details" decides whether tiles keep depth and alpha. Both are ticked at first start and
    // remembered.
    void orientationAndDetailsReachTheListAndTheTiles() {
        start();
        QVERIFY(m_form->ApplyOrientation1->isChecked());
        QVERIFY(m_form->KeepSourceDetails1->isChecked());
        // 7 x 5 stored, on its side: 5 x 7 upright.
        const QString turned = m_dir->filePath("in/turned.tif");
        QDir().mkpath(m_dir->filePath("in"));
        // The option only marks the picture as turned and leaves its pixels as they are, so the
        // file is stored as 7 x 5 and meant to be seen as 5 x 7.
        QCOMPARE(QProcess::execute("convert", {TESSELLOR_FIXTURES "/decode/png-rgb-8.png",
                                               "-orient", "RightTop", turned}),
                 0);
        m_form->Ekle(turned);
        // Good until the list is cleared or the form is rebuilt; it is fetched again after the
        // restart.
        const QTreeWidgetItem* row = m_form->ListView1->topLevelItem(0);  // of the list shown
        const auto listed = [&] { return row->text(1) + "x" + row->text(2); };
        QCOMPARE(listed(), QString("5x7"));
        // Compares the proportions crosswise, since the preview may be scaled: a picture of 5 x 7
        // gives 5 * 7 on the left and 7 * 5 on the right.
        QCOMPARE(m_form->Image1->picture().width() * 7, m_form->Image1->picture().height() * 5);
        m_form->ApplyOrientation1->trigger();
        QCOMPARE(listed(), QString("7x5"));
        QCOMPARE(m_form->Image1->picture().width() * 5, m_form->Image1->picture().height() * 7);

        // One column and one row, so the single tile has the whole picture and its size shows
        // which way up it was written.
        m_form->SpinEdit1->setValue(1);
        m_form->SpinEdit2->setValue(1);
        const auto tileSize = [&](const QString& tile) {
            // Read as stored, so that a tile that was merely marked as turned would not pass for
            // one with turned pixels.
            const codecs::PictureSize size = codecs::readPictureSize(
                QFile::encodeName(m_dir->filePath(tile)).toStdString(), codecs::Orient::AsStored);
            return QString("%1x%2").arg(size.width).arg(size.height);
        };
        splitInto(folder("stored"));
        QCOMPARE(tileSize("stored/turned-1.tif"), QString("7x5"));
        // Ticks the option again, back to its first-start state.
        m_form->ApplyOrientation1->trigger();
        splitInto(folder("upright"));
        QCOMPARE(tileSize("upright/turned-1.tif"), QString("5x7"));

        // A 16-bit picture with alpha: kept, or plain 24-bit over white.
        m_form->ListView1->clear();
        m_form->Ekle(picture("png-rgba-16.png", "in/deep.png"));
        const auto tileFormat = [&](const QString& tile) {
            return codecs::openPictureRows(QFile::encodeName(m_dir->filePath(tile)).toStdString())
                ->format();
        };
        splitInto(folder("kept"));
        // Four channels of 16 bits, the depth and alpha of the source.
        QVERIFY(tileFormat("kept/deep-1.png") == (codecs::PixelFormat{4, 16}));
        m_form->KeepSourceDetails1->trigger();
        splitInto(folder("plain"));
        QVERIFY(tileFormat("plain/deep-1.png") == codecs::PixelFormat::rgb8());

        // Turned off so that both options are away from their first-start values when the window
        // is closed.
        m_form->ApplyOrientation1->trigger();
        restart();
        QVERIFY(!m_form->ApplyOrientation1->isChecked());
        QVERIFY(!m_form->KeepSourceDetails1->isChecked());
        // Added after the restart, so its size and preview come from the option as it was read
        // from the store.
        m_form->Ekle(turned);
        row = m_form->ListView1->topLevelItem(0);
        QCOMPARE(listed(), QString("7x5"));
        QCOMPARE(m_form->Image1->picture().width() * 5, m_form->Image1->picture().height() * 7);
        for (const auto& message : m_recorder->messages)
            QCOMPARE(message.caption, std::string("Success"));
    }

    // Adding pictures does not move where the tiles go, nor choosing where they go move where
    // pictures come from.
    void theSourceAndOutputFoldersAreKeptApart() {
        start();
        const QString tree = folder("tree");
        picture("png-rgb-8.png", "tree/a.png");
        m_dialogs->folders.push_back(QStringList{tree});
        m_form->AddFolder1->trigger();
        QCOMPARE(app::LastSourceFolder(), tree);
        // Adding the folder set the source side and left the output side empty.
        QCOMPARE(app::LastFolder(), QString());

        const QString out = folder("out");
        splitInto(out);
        // The first split's dialog had no folder to start at and must not borrow the one the
        // pictures came from.
        QCOMPARE(m_dialogs->folderStarts.last(), QString());
        QCOMPARE(app::LastFolder(), out);
        QCOMPARE(app::LastSourceFolder(), tree);

        m_dialogs->pictures.push_back(QStringList{picture("png-rgb-8.png", "elsewhere/b.png")});
        m_form->AddFile1->trigger();
        // Adding files starts where adding a folder left off: the two share the source folder.
        QCOMPARE(m_dialogs->pictureStarts.last(), tree);
        // The folder of the picked picture, not the picture itself, becomes the new source folder.
        QCOMPARE(app::LastSourceFolder(), m_dir->filePath("elsewhere"));

        // Cancelled, so that asking changes neither folder and just the starting place is
        // recorded.
        m_dialogs->folders.push_back(std::nullopt);
        m_form->Button1->click();
        QCOMPARE(m_dialogs->folderStarts.last(), out);
        m_dialogs->folders.push_back(std::nullopt);
        m_form->AddFolder1->trigger();
        QCOMPARE(m_dialogs->folderStarts.last(), m_dir->filePath("elsewhere"));
    }
};

int main(int argc, char** argv) {
    // Written out because QTEST_MAIN would make a plain Qt application, while these tests run
    // under the program's own class. It must exist before any window is made.
    tessellor::app::TessellorApplication application(argc, argv);
    WindowChoicesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_choices_test.moc"
