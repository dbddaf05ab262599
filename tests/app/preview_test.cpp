#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/splitter_bar.h"
#include "app/tessellor_application.h"
#include "platform/message_box.h"
#include "support/message_recorder.h"
#include "support/test_window.h"

using tessellor::app::TAppForm;
namespace platform = tessellor::platform;

class PreviewTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TAppForm> m_form;
    std::unique_ptr<tessellor::testing::MessageRecorder> m_recorder;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString whitePicture(const QString& name, int width, int height) {
        return tessellor::testing::writeWhitePicture(m_dir->filePath(name), width, height);
    }

    // A white screen of width x height around a single pixel: 35 bytes, whatever the size.
    QString whiteScreenGif(const QString& name, int width, int height) {
        QByteArray gif("GIF89a");
        for (int side : {width, height}) {
            gif.append(static_cast<char>(side & 0xFF));
            gif.append(static_cast<char>(side >> 8));
        }
        gif.append(
            "\x80\x00\x00"                              // a global table of two colours
            "\xFF\xFF\xFF\x00\x00\x00"                  // white, black
            "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00"  // a 1 x 1 frame
            "\x02\x02\x44\x01\x00\x3B",                 // white, end
            25);
        const QString path = m_dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(gif) != gif.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QString fixtureCopy(const QString& fixture, const QString& name) {
        const QString path = m_dir->filePath(name);
        if (!QFile::copy(QStringLiteral(TESSELLOR_FIXTURES "/decode/") + fixture, path))
            qFatal("cannot copy %s", qPrintable(fixture));
        return path;
    }

    QColor shown(int x, int y) const { return m_form->Image1->picture().pixelColor(x, y); }
    QImage onScreen() const { return m_form->Image1->grab().toImage(); }

    // Lets the preview's read end and its copy be drawn.
    void settle() { QVERIFY(tessellor::testing::waitForPreview(*m_form)); }

    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTreeWidgetItem* item = m_form->ListView1->topLevelItem(row);
        const QPoint at = m_form->ListView1->visualItemRect(item).center();
        QTest::mouseClick(m_form->ListView1->viewport(), Qt::LeftButton, modifiers, at);
    }

private slots:
    void init() {
        m_recorder = std::make_unique<tessellor::testing::MessageRecorder>();
        m_dir = std::make_unique<QTemporaryDir>();
        m_form = std::make_unique<TAppForm>();
        m_form->TimerChecker->stop();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    void cleanup() {
        m_form.reset();
        m_recorder.reset();
    }

    void linesOnAWhitePictureShowBlueAndCrossingsStayWhite() {
        m_form->Ekle(whitePicture("white.png", 1000, 800));
        settle();
        QCOMPARE(m_form->Image1->picture().size(), QSize(1000, 800));
        const QColor blue(0, 0, 255);
        QCOMPARE(shown(333, 100), blue);  // vertical line at 333, pen 20
        QCOMPARE(shown(342, 100), blue);
        QCOMPARE(shown(344, 100), QColor(Qt::white));
        QCOMPARE(shown(666, 700), blue);
        QCOMPARE(shown(500, 400), blue);               // horizontal line at 400
        QCOMPARE(shown(333, 400), QColor(Qt::white));  // crossing: inverted twice
        QCOMPARE(shown(100, 100), QColor(Qt::white));

        // Equal tiles, 3 x 3: rows at 266 and 532, pen 26.
        m_form->SpinEdit2->setValue(3);
        m_form->MakeOutputSizesEqual->setChecked(true);
        QCOMPARE(shown(100, 266), blue);
        QCOMPARE(shown(100, 400), QColor(Qt::white));
        QCOMPARE(shown(100, 532), blue);

        // One column and one row: the plain picture.
        m_form->N3x32->trigger();
        m_form->SpinEdit1->setValue(1);
        m_form->SpinEdit2->setValue(1);
        QCOMPARE(shown(333, 100), QColor(Qt::white));
        QCOMPARE(shown(100, 266), QColor(Qt::white));
    }

    // The preview keeps a copy at most 2048 pixels on its long side, read row by row, with the
    // lines where they lie on the picture itself and the pen scaled with it.
    void aLargePictureIsShownFromAReducedCopy_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QSize>("copy");
        QTest::addColumn<QList<QPoint>>("blue");
        QTest::addColumn<QList<QPoint>>("white");
        // A quarter: columns at 2731 and 5462 with a pen of 102 become 670..695 and
        // 1353..1377; rows at 1024, 2048, 3072 become 243..268, 499..524, 755..780.
        QTest::newRow("8192 x 4096") << 8192 << 4096 << QSize(2048, 1024)
                                     << QList<QPoint>{{670, 100}, {695, 100}, {1353, 900},
                                                      {100, 243}, {100, 268}, {2000, 780}}
                                     << QList<QPoint>{{669, 100}, {696, 100}, {1378, 900},
                                                      {100, 242}, {100, 269}, {682, 256}};
        // The 35-byte GIF that claims 900 million pixels: a column at 10000 with a pen of 750
        // becomes 657..707.
        QTest::newRow("30000 x 30000")
            << 30000 << 30000 << QSize(2048, 2048) << QList<QPoint>{{682, 10}, {659, 10}, {706, 10}}
            << QList<QPoint>{{650, 10}, {715, 10}};
    }

    void aLargePictureIsShownFromAReducedCopy() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QSize, copy);
        QFETCH(QList<QPoint>, blue);
        QFETCH(QList<QPoint>, white);
        m_form->Ekle(whiteScreenGif("large.gif", width, height));
        settle();
        QVERIFY(m_recorder->messages.empty());
        QCOMPARE(m_form->Image1->picture().size(), copy);
        for (const QPoint& at : blue)
            QVERIFY2(shown(at.x(), at.y()) == QColor(0, 0, 255),
                     qPrintable(QString::number(at.x()) + "," + QString::number(at.y())));
        for (const QPoint& at : white)
            QVERIFY2(shown(at.x(), at.y()) == QColor(Qt::white),
                     qPrintable(QString::number(at.x()) + "," + QString::number(at.y())));

        // 999 columns, then none: the old lines come off the copy in place.
        m_form->SpinEdit1->setValue(999);
        m_form->SpinEdit1->setValue(1);
        m_form->SpinEdit2->setValue(1);
        for (const QPoint& at : blue + white)
            QCOMPARE(shown(at.x(), at.y()), QColor(Qt::white));
        QVERIFY(m_recorder->messages.empty());
    }

    // 10 x 10 shown 217 pixels wide: each picture pixel a block of about 22 screen pixels, a
    // line one pixel wide a solid block, never a blur.
    void anEnlargedSmallPictureShowsCrispPixels() {
        m_form->Ekle(whitePicture("small.png", 10, 10));
        settle();
        m_form->SpinEdit1->setValue(4);  // lines at 2, 4 and 6; 4 rows too
        const QRect area = m_form->Image1->pictureRect();
        QCOMPARE(area.size(), QSize(217, 217));
        const QImage screen = onScreen();
        const int y = area.height() * 3 / 20;  // picture row 1, between the horizontal lines
        std::set<QRgb> colours;
        int blue = 0;
        for (int x = 0; x < area.width(); ++x) {
            const QRgb pixel = screen.pixel(x, y) & 0xFFFFFF;
            colours.insert(pixel);
            blue += pixel == 0x0000FF;
        }
        QCOMPARE(colours, (std::set<QRgb>{0x0000FF, 0xFFFFFF}));
        QVERIFY2(blue >= 63 && blue <= 67, qPrintable(QString::number(blue)));  // 3 x 21.7
    }

    // A first file that cannot be decoded leaves no empty frame; the next add shows its own
    // picture, and a later row that fails leaves the last good picture on screen.
    void aDamagedFileNeverLeavesAnEmptyPreview() {
        const QString damaged = fixtureCopy("bad/jpeg-marker-in-scan.jpg", "damaged.jpg");
        m_form->WMDropFiles({damaged.toStdString()});
        settle();
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QVERIFY(m_recorder->messages[0].text.find(damaged.toStdString()) != std::string::npos);
        QCOMPARE(m_form->ListView1->topLevelItemCount(), 1);
        QVERIFY(m_form->Image1->isHidden());

        m_form->WMDropFiles({fixtureCopy("png-rgb-8.png", "good.png").toStdString()});
        settle();
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QVERIFY(m_form->Image1->isVisible());
        QVERIFY(m_form->Splitter1->isVisible());
        QCOMPARE(m_form->Image1->picture().size(), QSize(7, 5));
        QCOMPARE(m_form->ListView1->selectedItems(),
                 QList<QTreeWidgetItem*>{m_form->ListView1->topLevelItem(1)});

        QApplication::processEvents();
        const QImage good = onScreen();
        clickRow(0);
        settle();
        QCOMPARE(m_recorder->messages.size(), std::size_t{2});
        QVERIFY(m_form->Image1->isVisible());
        QCOMPARE(onScreen(), good);
        clickRow(1);
        QCOMPARE(m_form->Image1->picture().size(), QSize(7, 5));
        QCOMPARE(m_recorder->messages.size(), std::size_t{2});
    }

    void previewFollowsTheFirstSelectedRowOnAClick() {
        m_form->Ekle(whitePicture("a.png", 10, 10));
        settle();
        m_form->Ekle(whitePicture("b.png", 20, 10));
        m_form->Ekle(whitePicture("c.png", 30, 10));
        QCOMPARE(m_form->Image1->picture().width(), 10);
        clickRow(1);
        settle();
        QCOMPARE(m_form->Image1->picture().width(), 20);
        clickRow(2, Qt::ControlModifier);  // adds row 2; row 1 stays first
        QCOMPARE(m_form->Image1->picture().width(), 20);
        QVERIFY(m_recorder->messages.empty());
    }

    // After the file is gone, a redraw shows up as an error; the other actions must not.
    void redrawsOnlyOnItsTriggers_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("redraws");
        QTest::newRow("click into the list") << "click" << true;
        QTest::newRow("columns changed") << "columns" << true;
        QTest::newRow("rows typed") << "rows typed" << true;
        QTest::newRow("equal tiles") << "equal" << true;
        QTest::newRow("preset") << "preset" << true;
        QTest::newRow("keyboard selection") << "keyboard" << false;
        QTest::newRow("select menu") << "select all" << false;
        QTest::newRow("page switch") << "page" << false;
        QTest::newRow("tile size") << "tile size" << false;
        QTest::newRow("margins") << "margins" << false;
        QTest::newRow("inverse") << "inverse" << false;
        QTest::newRow("delete") << "delete" << false;
    }

    void redrawsOnlyOnItsTriggers() {
        QFETCH(QString, what);
        QFETCH(bool, redraws);
        const QString first = whitePicture("first.png", 40, 40);
        m_form->Ekle(first);
        settle();
        m_form->Ekle(whitePicture("second.png", 40, 40));
        m_form->ListView1->topLevelItem(0)->setSelected(true);
        QVERIFY(QFile::remove(first));
        QVERIFY(m_recorder->messages.empty());

        const std::map<QString, std::function<void()>> actions{
            {"click", [&] { clickRow(0); }},
            {"columns", [&] { m_form->SpinEdit1->setValue(5); }},
            {"rows typed",
             [&] {
                 m_form->SpinEdit2->setFocus();
                 QTest::keyClick(m_form->SpinEdit2, Qt::Key_End);
                 QTest::keyClick(m_form->SpinEdit2, Qt::Key_0);  // 4 becomes 40
             }},
            {"equal", [&] { m_form->MakeOutputSizesEqual->setChecked(true); }},
            {"preset", [&] { m_form->N2x21->trigger(); }},
            {"keyboard",
             [&] {
                 m_form->ListView1->setFocus();
                 QTest::keyClick(m_form->ListView1, Qt::Key_Down);
             }},
            {"select all", [&] { m_form->SelectAll1->trigger(); }},
            {"page", [&] { m_form->PageControl1->setCurrentIndex(1); }},
            {"tile size", [&] { m_form->SpinEdit3->setValue(7); }},
            {"margins", [&] { m_form->SpinEditLeft->setValue(3); }},
            {"inverse", [&] { m_form->Inverse1->setChecked(true); }},
            {"delete", [&] { m_form->Delete1->trigger(); }},
        };
        actions.at(what)();
        settle();
        QCOMPARE(!m_recorder->messages.empty(), redraws);
        if (redraws)
            QVERIFY(m_recorder->messages.front().text.find("first.png") != std::string::npos);
    }

    // Whether the shown picture is white all over: no cutting line drawn on it.
    bool allWhite() const {
        const QImage& picture = m_form->Image1->picture();
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (picture.pixel(x, y) != qRgb(255, 255, 255))
                    return false;
            }
        }
        return !picture.isNull();
    }

    // With "Snap Lines to JPEG Blocks" a JPEG's lines are drawn where its tiles will be cut, on
    // its blocks: a 4:2:0 JPEG 200 px wide in 3 columns has them at 64 and 128, not 67 and 134
    // (pen 10, centred on the line).
    void snappedLinesLieOnTheJpegBlocks() {
        QImage image(200, 100, QImage::Format_RGB888);
        image.fill(Qt::white);
        const QString path = m_dir->filePath("photo.jpg");
        QVERIFY(image.save(path, "JPG", 95));
        m_form->Ekle(path);
        settle();
        m_form->SpinEdit1->setValue(3);
        m_form->SpinEdit2->setValue(1);
        const auto lined = [&](int x) { return shown(x, 50) != shown(30, 50); };
        QVERIFY(lined(70) && !lined(60) && lined(138) && !lined(124));
        m_form->SnapLinesToJpegBlocks1->trigger();
        QVERIFY(lined(60) && !lined(70) && lined(124) && !lined(138));
        m_form->SnapLinesToJpegBlocks1->trigger();
        QVERIFY(lined(70) && !lined(60));
    }

    // The paper page shows its sheets where a split by paper cuts them, with their glue strips,
    // and none of the grid's lines or the tile shape's shading.
    void paperPageShowsTheSheets() {
        using Sheet = tessellor::app::PreviewImage::Sheet;
        m_form->N3x3Portrait1->trigger();
        m_form->CropToTileShape1->trigger();
        m_form->Ekle(whitePicture("poster.png", 600, 400));
        settle();
        QVERIFY(!allWhite());
        QVERIFY(!m_form->Image1->keptArea().isEmpty());

        // A4 upright, 3 across, 5 mm of glue, at a whole 25 dpi: sheets of 207 x 292 px, 202 x 287
        // apart, the last column and row reaching past the picture.
        m_form->PageControl1->setCurrentWidget(m_form->TabSheet3);
        const std::vector<Sheet>& sheets = m_form->Image1->sheets();
        QCOMPARE(sheets.size(), std::size_t{6});
        QCOMPARE(sheets[0],
                 (Sheet{QRect(0, 0, 207, 292), QRect(202, 0, 5, 292), QRect(0, 287, 207, 5)}));
        QCOMPARE(sheets[2].sheet, QRect(404, 0, 207, 292));
        QCOMPARE(sheets[4], (Sheet{QRect(202, 287, 207, 292), QRect(404, 287, 5, 292),
                                   QRect(202, 574, 207, 5)}));
        QVERIFY(allWhite());
        QVERIFY(m_form->Image1->keptArea().isEmpty());
        // Every sheet fits the preview, the picture shown smaller to make room.
        const QRectF widget(m_form->Image1->rect());
        for (const Sheet& sheet : sheets)
            QVERIFY(widget.contains(m_form->Image1->onWidget(sheet.sheet)));
        QVERIFY(m_form->Image1->pictureRect().width() < m_form->Image1->width());

        // Back on the grid page: the lines and the shading again, no sheets.
        m_form->PageControl1->setCurrentWidget(m_form->TabSheet1);
        QVERIFY(m_form->Image1->sheets().empty());
        QVERIFY(!allWhite());
        QVERIFY(!m_form->Image1->keptArea().isEmpty());
    }

    void everyPaperControlRedrawsTheSheets_data() {
        QTest::addColumn<QString>("control");
        for (const char* control : {"PaperSize1", "Orientation1", "SpinEditAcross", "ByResolution1",
                                    "SpinEditGlue", "SpinEditLeft", "PaperWidth1"})
            QTest::newRow(control) << QString::fromLatin1(control);
    }

    void everyPaperControlRedrawsTheSheets() {
        QFETCH(QString, control);
        m_form->Ekle(whitePicture("poster.png", 600, 400));
        settle();
        m_form->PageControl1->setCurrentWidget(m_form->TabSheet3);
        if (control == "PaperWidth1") {
            m_form->PaperSize1->setCurrentText("Custom");
            QTest::qWait(0);
        }
        const auto before = m_form->Image1->sheets();
        QVERIFY(!before.empty());
        const std::map<QString, std::function<void()>> change{
            {"PaperSize1", [&] { m_form->PaperSize1->setCurrentText("A3"); }},
            {"Orientation1", [&] { m_form->Orientation1->setCurrentIndex(1); }},
            {"SpinEditAcross", [&] { m_form->SpinEditAcross->setValue(2); }},
            {"ByResolution1", [&] { m_form->ByResolution1->setChecked(true); }},
            {"SpinEditGlue", [&] { m_form->SpinEditGlue->setValue(20); }},
            {"SpinEditLeft", [&] { m_form->SpinEditLeft->setValue(100); }},
            {"PaperWidth1", [&] { m_form->PaperWidth1->setValue(100); }},
        };
        change.at(control)();
        QTRY_VERIFY(m_form->Image1->sheets() != before);
        QVERIFY(!m_form->Image1->sheets().empty());
        QVERIFY(m_recorder->messages.empty());
    }

    void presetsRedrawOncePerChangedValue() {
        m_form->Ekle(whitePicture("p.png", 60, 60));
        settle();
        const QString path = m_dir->filePath("p.png");
        QFile::remove(path);
        m_recorder->messages.clear();
        m_form->N3x41->trigger();  // 3 and 4 already set; only equal tiles changes
        settle();
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        m_recorder->messages.clear();
        // Columns and rows change, equal tiles is on already: the second redraw finds the first
        // one's read of the picture under way and waits for it, so one read fails.
        m_form->N2x21->trigger();
        settle();
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        m_recorder->messages.clear();
        m_form->N2x21->trigger();  // nothing changes
        settle();
        QVERIFY(m_recorder->messages.empty());
    }
};

int main(int argc, char** argv) {
    tessellor::app::TessellorApplication application(argc, argv);
    PreviewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "preview_test.moc"
