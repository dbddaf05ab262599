// The window's tile choices (overlap, edge tiles, name pattern, manifest, tile shape) and the
// paper page, driven through the real window and checked on the files written.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>
#include <memory>

#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "support/message_recorder.h"
#include "support/scripted_dialogs.h"
#include "support/test_window.h"

using tessellor::app::TAppForm;

// Each test slot gets its own window, settings, folder and message recorder from init(). The slots
// trigger the window's real actions and buttons, while the dialogs these open are answered in
// code: folder choices through m_dialogs, the Overlap and Pattern dialogs by the runner that
// start() installs. An answer must therefore be in place before the action that asks for it is
// triggered.
class TileOptionsWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TAppForm> m_form;
    // Borrowed: start() hands the object itself to the form, so this pointer is set anew for each
    // form and must not be used after m_form is reset.
    tessellor::testing::ScriptedDialogs* m_dialogs = nullptr;
    std::unique_ptr<tessellor::testing::MessageRecorder> m_recorder;
    std::unique_ptr<QTemporaryDir> m_dir;
    // The picture as picture() last drew it, kept in memory so that holds() can compare the
    // written tiles with it pixel by pixel.
    QImage m_source;
    // What the Overlap and Pattern dialogs are given; a dialog with no answer is cancelled.
    std::optional<std::pair<int, bool>> m_overlapAnswer;
    std::optional<QString> m_patternAnswer;

    // Builds a window on whatever settings are stored at that moment. Tests call it a second time,
    // after resetting m_form, to play the next start of the program.
    void start() {
        m_form = std::make_unique<TAppForm>();
        // Stopped at once, so that the timer cannot fire in the middle of a test.
        m_form->TimerChecker->stop();
        auto dialogs = std::make_unique<tessellor::testing::ScriptedDialogs>();
        m_dialogs = dialogs.get();
        m_form->setFileDialogs(std::move(dialogs));
        // The runner captures `this`, not the answers, so it reads them when a dialog comes up. A
        // test can change an answer between two triggers without installing the runner again.
        m_form->setDialogRunner([this](QDialog& dialog) {
            if (dialog.objectName() == "OverlapDialog" && m_overlapAnswer) {
                dialog.findChild<QSpinBox*>("OverlapPixels1")->setValue(m_overlapAnswer->first);
                dialog.findChild<QCheckBox*>("OverlapBothSides1")
                    ->setChecked(m_overlapAnswer->second);
                return int(QDialog::Accepted);
            }
            auto* input = qobject_cast<QInputDialog*>(&dialog);
            if (dialog.objectName() == "PatternDialog" && input && m_patternAnswer) {
                input->setTextValue(*m_patternAnswer);
                return int(QDialog::Accepted);
            }
            // This also turns away a dialog whose object name the runner does not know, so that
            // none is left waiting for a user.
            return int(QDialog::Rejected);
        });
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    // Noise: a tile one pixel off shows.
    QString picture(int width, int height) {
        m_source = QImage(width, height, QImage::Format_RGB888);
        // The fixed seed gives the same noise on each run, so a failure can be repeated. The
        // picture is saved as PNG, which is lossless; with a lossy format the exact comparison in
        // holds() would fail.
        QRandomGenerator random(42);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                m_source.setPixel(x, y, random.generate() | 0xff000000u);
        }
        const QString path = m_dir->filePath("pic.png");
        m_source.save(path);
        return path;
    }

    // The tile holds the source's `crop` at its top left, white beyond it.
    static bool holds(const QImage& tile, const QImage& source, const QRect& crop) {
        // Goes over the whole tile, not just the crop, so a wrong fill fails too. For a 73 x 57
        // tile with an 11 x 13 crop, 143 pixels must match the source and the other 4018 must be
        // white.
        for (int y = 0; y < tile.height(); ++y) {
            for (int x = 0; x < tile.width(); ++x) {
                const QRgb want = x < crop.width() && y < crop.height()
                                      ? source.pixel(crop.x() + x, crop.y() + y)
                                      : qRgb(255, 255, 255);
                if (tile.pixel(x, y) != want)
                    return false;
            }
        }
        return true;
    }

    // Splits from one of the three pages into a folder under m_dir and returns the folder's path.
    // The folder may exist already: tests call this twice with the same name to see how a second
    // run treats the first one's files.
    QString splitOn(int page, const QString& folder) {
        const QString out = m_dir->filePath(folder);
        QDir().mkpath(out);
        // The answer is queued before the click, because the folder dialog is asked for while the
        // click is being handled.
        m_dialogs->folders.push_back(QStringList{out});
        m_form->PageControl1->setCurrentIndex(page);
        // In page order, so that the page index also picks the button that belongs to it.
        QPushButton* buttons[] = {m_form->Button1, m_form->Button2, m_form->Button3};
        QTest::mouseClick(buttons[page], Qt::LeftButton);
        return out;
    }

private slots:
    void init() {
        // Must come before start(): the form reads the stored settings as it is built, and values
        // left by another test would show up as first-start values.
        tessellor::testing::useFreshSettings();
        m_recorder = std::make_unique<tessellor::testing::MessageRecorder>();
        m_dir = std::make_unique<QTemporaryDir>();
        m_overlapAnswer.reset();
        m_patternAnswer.reset();
        start();
    }

    void cleanup() {
        // The form goes first, while the recorder is still there to take any message it might
        // raise on its way out.
        m_form.reset();
        m_recorder.reset();
    }

    // The line under the pages names every tile option not at its first-start value, through
    // the menu and the dialogs; "Reset Tile Options" puts all of them back.
    void optionsLineAndReset() {
        QLabel* line = m_form->findChild<QLabel*>("TileOptionsLine1");
        QVERIFY(line);
        QVERIFY(!line->isVisible());
        QCOMPARE(line->text(), QString());

        m_form->findChild<QAction*>("OutputFormatPNG1")->trigger();
        m_overlapAnswer = {50, false};
        m_form->Overlap1->trigger();
        m_patternAnswer = QStringLiteral("{base}_r{row}_c{col}");
        m_form->Pattern1->trigger();
        m_form->WriteManifest1->trigger();
        // A middle dot with a space on either side, the separator between the options on the line.
        const QString dot = QStringLiteral(" \u00B7 ");
        // The QTRY macros keep the event loop running until the text matches or time runs out, so
        // the check does not depend on the line being updated within the trigger itself.
        QTRY_COMPARE(line->text(), "PNG" + dot + "overlap 50 px" + dot +
                                       "names {base}_r{row}_c{col}" + dot + "manifest");
        QVERIFY(line->isVisible());
        // Under the pages.
        QTRY_VERIFY(line->mapTo(m_form.get(), QPoint()).y() >=
                    m_form->PageControl1->mapTo(m_form.get(), QPoint()).y() +
                        m_form->PageControl1->height());

        // Each of these leaves its first-start value. The line has an order of its own, not that
        // of the triggers: "no number padding" comes second, right after "PNG", though it was set
        // after the overlap, the pattern and the manifest.
        m_form->AddNumberPadding1->trigger();
        m_form->PadToFullSize1->trigger();
        m_form->Skip1->trigger();
        // The preset sets a 3 x 3 grid and the 3:4 tile shape; the shape reaches the line only
        // because CropToTileShape1 is ticked next.
        m_form->N3x3Portrait1->trigger();
        m_form->CropToTileShape1->trigger();
        m_form->ApplyOrientation1->trigger();
        m_form->KeepSourceDetails1->trigger();
        QTRY_COMPARE(
            line->text(),
            QStringList({"PNG", "no number padding", "overlap 50 px", "edge tiles padded",
                         "names {base}_r{row}_c{col}", "existing tiles skipped", "manifest",
                         "cropped to 3:4", "orientation not applied", "plain tiles"})
                .join(dot));

        // The reset must also be within a user's reach, as an entry of the Settings menu, and not
        // just exist as an action.
        QVERIFY(
            m_form->findChild<QMenu*>("Settings1")->actions().contains(m_form->ResetTileOptions1));
        m_form->ResetTileOptions1->trigger();
        QTRY_VERIFY(!line->isVisible());
        QCOMPARE(line->text(), QString());
        QVERIFY(m_form->SameAsSource1->isChecked());
        QCOMPARE(m_form->overlap(), 0);
        QCOMPARE(m_form->namePattern(), QStringLiteral("{base}-{n}"));
        QVERIFY(!m_form->WriteManifest1->isChecked());
        QVERIFY(m_form->AddNumberPadding1->isChecked());
        QVERIFY(m_form->KeepSmaller1->isChecked());
        QVERIFY(m_form->Rename1->isChecked());
        QVERIFY(!m_form->CropToTileShape1->isChecked());
        QVERIFY(m_form->ApplyOrientation1->isChecked());
        QVERIFY(m_form->KeepSourceDetails1->isChecked());
        // The grid the preset set is not a tile option: it stays.
        QCOMPARE(m_form->SpinEdit1->value(), 3);
        // The second value tells the most here: this box starts at 4, so a 3 can only come from
        // the preset and shows that the reset left the grid alone.
        QCOMPARE(m_form->SpinEdit2->value(), 3);
    }

    void firstStartThenRemembered() {
        TAppForm* f = m_form.get();
        QCOMPARE(f->overlap(), 0);
        QVERIFY(!f->overlapBothSides());
        QVERIFY(f->KeepSmaller1->isChecked());
        QCOMPARE(f->namePattern(), QString("{base}-{n}"));
        QVERIFY(!f->WriteManifest1->isChecked());
        QVERIFY(!f->CropToTileShape1->isChecked());
        QCOMPARE(f->PaperSize1->currentText(), QString("A4"));
        QCOMPARE(f->PaperWidth1->value(), 210.0);
        // With a named paper size the width is shown but locked; the test picks "Custom" below
        // before it sets a width of its own.
        QVERIFY(!f->PaperWidth1->isEnabled());
        QCOMPARE(f->Orientation1->currentText(), QString("Portrait"));
        QVERIFY(f->ByAcross1->isChecked());
        QCOMPARE(f->SpinEditAcross->value(), 3);
        QCOMPARE(f->SpinEditGlue->value(), 5.0);

        // From here each choice is moved off the first-start value checked above, so that a choice
        // that was not stored would show its old value after the restart.
        m_overlapAnswer = std::pair{12, true};
        f->Overlap1->trigger();
        f->PadToFullSize1->trigger();
        m_patternAnswer = "{base}_{row}_{col}";
        f->Pattern1->trigger();
        f->WriteManifest1->trigger();
        f->N3x3Portrait1->trigger();
        f->CropToTileShape1->trigger();
        f->PaperSize1->setCurrentText("Custom");
        f->PaperWidth1->setValue(300.5);
        f->Orientation1->setCurrentIndex(1);
        f->ByResolution1->setChecked(true);
        f->SpinEditDpi->setValue(300);
        f->SpinEditGlue->setValue(7.5);
        f->PageControl1->setCurrentIndex(2);
        // Exit closes the window, which is when its choices are saved; the form is then destroyed
        // and a new one built on the same settings.
        f->MenuItem2->trigger();
        m_form.reset();
        start();

        // The old pointer went with the old form, so it has to be fetched again before anything is
        // read.
        f = m_form.get();
        QCOMPARE(f->overlap(), 12);
        QVERIFY(f->overlapBothSides());
        QVERIFY(f->PadToFullSize1->isChecked());
        QCOMPARE(f->namePattern(), QString("{base}_{row}_{col}"));
        QVERIFY(f->WriteManifest1->isChecked());
        QVERIFY(f->CropToTileShape1->isChecked());
        // The parentheses keep the comma inside the braces from being taken as one between macro
        // arguments.
        QCOMPARE(f->tileShape(), (tessellor::split::TileShape{3, 4}));
        QCOMPARE(f->PaperSize1->currentText(), QString("Custom"));
        QCOMPARE(f->PaperWidth1->value(), 300.5);
        QCOMPARE(f->Orientation1->currentIndex(), 1);
        QVERIFY(f->ByResolution1->isChecked());
        QCOMPARE(f->SpinEditDpi->value(), 300);
        QCOMPARE(f->SpinEditGlue->value(), 7.5);
        QCOMPARE(f->PageControl1->currentIndex(), 2);
    }

    void aPatternThatCannotNameTilesIsRefused() {
        // "{base}" holds nothing that differs from tile to tile. The dialog itself is accepted, so
        // it is the window that has to turn the pattern down, with one warning, and keep the
        // pattern it had.
        m_patternAnswer = "{base}";
        m_form->Pattern1->trigger();
        QCOMPARE(m_form->namePattern(), QString("{base}-{n}"));
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QCOMPARE(m_recorder->messages[0].caption, std::string("Warning"));
        QCOMPARE(m_recorder->messages[0].text,
                 std::string("The name pattern \"{base}\" gives every tile the same name: it "
                             "needs {n}, {row} and {col}, or {x} and {y}."));
        // Cancel changes nothing either.
        m_patternAnswer.reset();
        m_form->Pattern1->trigger();
        QCOMPARE(m_form->namePattern(), QString("{base}-{n}"));
    }

    // `setup` is a list of words that the test looks for with contains(), so no word may be part
    // of another that should not set it off. `crop` is the part of the 203 x 157 source that
    // `tile` must hold, and `page` picks the button and the readout.
    void splitsFollowTheChoices_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("tile");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("crop");
        QTest::addColumn<QString>("readout");
        // Steps of 64 x 48 over 203 x 157 need 4 columns and 4 rows, so 16 tiles. The overlap of 9
        // makes each 73 x 57. The last one starts at 192, 144, where just 11 x 13 source pixels
        // are left, and the rest is padded white.
        QTest::newRow("overlap, padded, named by row and column")
            << "overlap pad pattern" << 1 << 16 << "pic_4_4.png" << QSize(73, 57)
            << QRect(192, 144, 11, 13) << "16 tiles of 73 x 57 px";
        // Only whole tiles stay: 203 / 64 and 157 / 48 both give 3, so 9 tiles, the last of them
        // at 128, 96.
        QTest::newRow("left out") << "drop" << 1 << 9 << "pic-9.png" << QSize(64, 48)
                                  << QRect(128, 96, 64, 48) << "9 tiles of 64 x 48 px";
        // A third of the height is 52 pixels, and 3:4 makes that 39 wide. The grid takes 117 x 156
        // of the picture, centred: (203 - 117) / 2 leaves 43 on the left, and the one spare row
        // leaves 0 at the top.
        QTest::newRow("Instagram 3x3 Portrait, cropped")
            << "portrait" << 0 << 9 << "pic-1.png" << QSize(39, 52) << QRect(43, 0, 39, 52)
            << "9 tiles of 39 x 52 px";
        // At 13 dpi a 210 x 297 mm sheet takes 107 x 152 pixels and 5 mm of glue edge takes 3, so
        // sheets start 104 and 149 apart. The fourth begins at 104, 149 and has 99 x 8 source
        // pixels left to hold.
        QTest::newRow("two A4 sheets across")
            << "paper" << 2 << 4 << "pic-4.png" << QSize(107, 152) << QRect(104, 149, 99, 8)
            << "4 tiles of 107 x 152 px, printed at 13 dpi";
    }

    void splitsFollowTheChoices() {
        QFETCH(QString, setup);
        QFETCH(int, page);
        QFETCH(int, count);
        QFETCH(QString, tile);
        QFETCH(QSize, size);
        QFETCH(QRect, crop);
        QFETCH(QString, readout);
        m_form->Ekle(picture(203, 157));
        m_form->SpinEdit3->setValue(64);
        m_form->SpinEdit4->setValue(48);
        if (setup.contains("overlap")) {
            m_overlapAnswer = std::pair{9, false};
            m_form->Overlap1->trigger();
        }
        if (setup.contains("pad"))
            m_form->PadToFullSize1->trigger();
        if (setup.contains("drop"))
            m_form->LeaveOut1->trigger();
        if (setup.contains("pattern")) {
            m_patternAnswer = "{base}_{row}_{col}";
            m_form->Pattern1->trigger();
        }
        if (setup.contains("portrait")) {
            m_form->N3x3Portrait1->trigger();
            m_form->CropToTileShape1->trigger();
        }
        if (setup.contains("paper")) {
            m_form->SpinEditAcross->setValue(2);
            m_form->SpinEditGlue->setValue(5);
        }
        m_form->WriteManifest1->trigger();
        // The readouts describe the selected picture, so one has to be selected before they are
        // compared.
        m_form->ListView1->topLevelItem(0)->setSelected(true);
        QLabel* readouts[] = {m_form->TileReadout1, m_form->TileReadout2, m_form->TileReadout3};
        QTRY_COMPARE(readouts[page]->text(), readout);

        const QString out = splitOn(page, "out");
        // The filter leaves out tiles.csv, which lies in the same folder and would make the count
        // one too high.
        const QStringList files = QDir(out).entryList({"*.png"}, QDir::Files);
        QCOMPARE(files.size(), count);
        const QImage written(out + "/" + tile);
        QCOMPARE(written.size(), size);
        QVERIFY(holds(written.convertToFormat(QImage::Format_RGB888), m_source, crop));
        // The manifest beside the tiles: a header and a line a tile, named in the message.
        QFile manifest(out + "/tiles.csv");
        QVERIFY(manifest.open(QIODevice::ReadOnly));
        // Counting line ends also shows that the last line is ended: 16 tiles give 17.
        QCOMPARE(manifest.readAll().count('\n'), count + 1);
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QVERIFY(QString::fromStdString(m_recorder->messages[0].text)
                    .endsWith("\r\rManifest: " + out + "/tiles.csv"));

        // A second run into the folder keeps the first manifest and writes one of its own.
        splitOn(page, "out");
        QVERIFY(QFile::exists(out + "/tiles (2).csv"));
    }

    // "Settings > Existing Tiles": Rename at first; Skip leaves the tiles a stopped run wrote
    // as they are, writes the rest and continues its manifest; the choice is remembered.
    void existingTilesSkipFinishesAStoppedSplit() {
        QMenu* menu = m_form->findChild<QMenu*>("ExistingTiles1");
        QVERIFY(menu);
        QCOMPARE(menu->title(), QString("Existing Tiles"));
        QCOMPARE(menu->actions(), (QList<QAction*>{m_form->Rename1, m_form->Skip1}));
        QCOMPARE(m_form->Rename1->text(), QString("Rename"));
        QCOMPARE(m_form->Skip1->text(), QString("Skip"));
        QVERIFY(m_form->Rename1->isChecked());
        QVERIFY(!m_form->Skip1->isChecked());

        m_form->Ekle(picture(90, 60));
        m_form->SpinEdit1->setValue(3);
        m_form->SpinEdit2->setValue(3);
        m_form->WriteManifest1->trigger();
        const QString out = splitOn(0, "out");
        const QStringList tiles = QDir(out).entryList({"pic-*.png"}, QDir::Files);
        // A 90 x 60 picture on a 3 x 3 grid gives nine tiles of 30 x 20.
        QCOMPARE(tiles.size(), 9);
        // What a run stopped after four tiles leaves: four tiles and their lines. One of them
        // was changed since, and must stay as it is.
        for (int n = 5; n <= 9; ++n)
            QVERIFY(QFile::remove(out + QString("/pic-%1.png").arg(n)));
        QFile manifest(out + "/tiles.csv");
        QVERIFY(manifest.open(QIODevice::ReadOnly));
        // The text ends in a line end, so the split gives the header, nine tile lines and an empty
        // last item. The first five items are the header and four tiles, and the line end added on
        // writing closes the last of them.
        const QList<QByteArray> lines = manifest.readAll().split('\n');
        manifest.close();
        QVERIFY(manifest.open(QIODevice::WriteOnly | QIODevice::Truncate));
        manifest.write(lines.mid(0, 5).join('\n') + '\n');
        manifest.close();
        QFile changed(out + "/pic-1.png");
        QVERIFY(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Not even a picture any more: if the second run wrote this tile again, these bytes would
        // be gone.
        changed.write("changed since");
        changed.close();

        m_form->Skip1->trigger();
        QVERIFY(m_form->Skip1->isChecked());
        QVERIFY(!m_form->Rename1->isChecked());
        // Drops the first run's completion message, so that the single message expected below is
        // the second run's.
        m_recorder->messages.clear();
        splitOn(0, "out");
        // Both lists come from the same filter in the same sorted order, so they can be compared
        // whole.
        QCOMPARE(QDir(out).entryList({"pic-*.png"}, QDir::Files), tiles);  // no " (2)" name
        QVERIFY(changed.open(QIODevice::ReadOnly));
        QCOMPARE(changed.readAll(), QByteArray("changed since"));
        changed.close();
        const QImage last(out + "/pic-9.png");
        // The ninth tile is the third column of the third row: 2 x 30 across and 2 x 20 down.
        QVERIFY(
            holds(last.convertToFormat(QImage::Format_RGB888), m_source, QRect(60, 40, 30, 20)));
        QVERIFY(manifest.open(QIODevice::ReadOnly));
        const QByteArray listed = manifest.readAll();
        // The header, the four lines that were kept and five new ones.
        QCOMPARE(listed.count('\n'), 10);
        // The slash before and the comma after the name make it match as a whole file name in its
        // column, so a tile listed twice, or not at all, is caught.
        for (const QString& tile : tiles)
            QCOMPARE(listed.count(("/" + tile + ",").toUtf8()), qsizetype(1));
        QVERIFY(!QFile::exists(out + "/tiles (2).csv"));
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        const QString text = QString::fromStdString(m_recorder->messages[0].text);
        QVERIFY2(text.contains("Tiles written: 5\r\rTiles already there, left as they were: 4"),
                 qPrintable(text));

        m_form->MenuItem2->trigger();
        m_form.reset();
        start();
        QVERIFY(m_form->Skip1->isChecked());
        QVERIFY(!m_form->Rename1->isChecked());
    }

    void theTileShapeDarkensWhatIsCutOff() {
        m_form->Ekle(picture(400, 300));
        m_form->ListView1->topLevelItem(0)->setSelected(true);
        // Called directly, as selecting the row in code is not a click of the user's.
        m_form->ListView1Click();
        QVERIFY(tessellor::testing::waitForPreview(*m_form));
        QVERIFY(m_form->Image1->keptArea().isEmpty());
        m_form->N3x31->trigger();  // Instagram 3x3: square tiles
        m_form->CropToTileShape1->trigger();
        // 300 x 300 of the middle kept.
        QCOMPARE(m_form->Image1->keptArea(), QRectF(50 / 400.0, 0, 300 / 400.0, 1));
        const QImage shown = m_form->Image1->grab().toImage();
        const QRect picture = m_form->Image1->pictureRect();
        // Two pixels in from the left edge of the shown picture, well inside the eighth that is
        // cut off, and halfway down.
        const QColor cut = shown.pixelColor(picture.left() + 2, picture.center().y());
        const QColor source = m_source.pixelColor(2 * 400 / picture.width(), 150);
        // Noise can be almost black at this spot, where darkening would hardly show; a source
        // lightness under 20 is therefore let through.
        QVERIFY(cut.lightness() < source.lightness() || source.lightness() < 20);
        m_form->CropToTileShape1->trigger();
        QVERIFY(m_form->Image1->keptArea().isEmpty());
    }
};

QTEST_MAIN(TileOptionsWindowTest)
#include "tile_options_window_test.moc"
