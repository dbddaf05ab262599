// What the window shows of the cut it would make agrees with itself and with the cut: the
// readouts, the options line, the preview's shading, the social hint and the question before a
// large run, driven through the real window.

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>
#include <memory>

#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/tessellor_application.h"
#include "support/message_recorder.h"
#include "support/scripted_dialogs.h"
#include "support/test_window.h"

using tessellor::app::TAppForm;

class PendingCutWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TAppForm> m_form;
    tessellor::testing::ScriptedDialogs* m_dialogs = nullptr;
    std::unique_ptr<tessellor::testing::MessageRecorder> m_recorder;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString whitePicture(const QString& name, int width, int height) {
        return tessellor::testing::writeWhitePicture(m_dir->filePath(name), width, height);
    }

    void clickRow(int row) {
        QTreeWidgetItem* item = m_form->ListView1->topLevelItem(row);
        QTest::mouseClick(m_form->ListView1->viewport(), Qt::LeftButton, {},
                          m_form->ListView1->visualItemRect(item).center());
    }

    QString optionsLine() const {
        return m_form->TileOptionsLine1->isVisible() ? m_form->TileOptionsLine1->text() : QString();
    }

    // Lets the readouts follow the last change.
    void settle() {
        QVERIFY(tessellor::testing::waitForPreview(*m_form));
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }

private slots:
    void init() {
        m_recorder = std::make_unique<tessellor::testing::MessageRecorder>();
        m_dir = std::make_unique<QTemporaryDir>();
        m_form = tessellor::testing::makeTestWindow(&m_dialogs);
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    void cleanup() {
        m_form.reset();
        m_recorder.reset();
    }

    // Margins set, their group hidden: the tiles are smaller, and the options line says why,
    // in this run and the next start; "Reset Tile Options" puts them back.
    void hiddenMarginsAreNamedRememberedAndReset() {
        m_form->Ekle(whitePicture("photo.png", 1000, 750));
        m_form->SpinEdit2->setValue(3);
        m_form->ExcludeMargins1->trigger();
        m_form->SpinEditLeft->setValue(40);
        m_form->ExcludeMargins1->trigger();
        QVERIFY(!m_form->GroupBox1->isVisible());
        QTRY_COMPARE(m_form->TileReadout1->text(), QStringLiteral("9 tiles of 320 x 250 px"));
        QCOMPARE(optionsLine(), QStringLiteral("margins 40, 0, 0, 0"));

        m_form->close();
        m_form = tessellor::testing::reopenTestWindow(&m_dialogs);
        m_form->Ekle(whitePicture("photo.png", 1000, 750));
        QTRY_COMPARE(m_form->TileReadout1->text(), QStringLiteral("9 tiles of 320 x 250 px"));
        QCOMPARE(optionsLine(), QStringLiteral("margins 40, 0, 0, 0"));

        m_form->ResetTileOptions1->trigger();
        QTRY_COMPARE(m_form->TileReadout1->text(),
                     QStringLiteral("9 tiles of 333 x 250 px, last column 334 px wide"));
        QCOMPARE(optionsLine(), QString());
        for (tessellor::app::SpinEdit* margin : {m_form->SpinEditLeft, m_form->SpinEditRight,
                                                 m_form->SpinEditTop, m_form->SpinEditBottom})
            QCOMPARE(margin->value(), 0);
    }

    // The crop follows a preset's shape at once, in the readout, the line and the shading alike;
    // only the grid page crops, so the others neither say nor shade it.
    void theCropFollowsThePresetAndThePage() {
        m_form->Ekle(whitePicture("photo.png", 1200, 900));
        settle();
        m_form->N3x31->trigger();
        m_form->CropToTileShape1->trigger();
        // Squares: the middle 900 x 900 kept.
        QCOMPARE(m_form->Image1->keptArea(), QRectF(150 / 1200.0, 0, 900 / 1200.0, 1));
        QTRY_COMPARE(m_form->TileReadout1->text(), QStringLiteral("9 tiles of 300 x 300 px"));
        QCOMPARE(optionsLine(), QStringLiteral("cropped to 1:1"));

        // 3:4 tiles of 225 x 300: the middle 675 x 900, with no other click.
        m_form->N3x3Portrait1->trigger();
        QCOMPARE(m_form->Image1->keptArea(), QRectF(262 / 1200.0, 0, 675 / 1200.0, 1));
        QTRY_COMPARE(m_form->TileReadout1->text(), QStringLiteral("9 tiles of 225 x 300 px"));
        QCOMPARE(optionsLine(), QStringLiteral("cropped to 3:4"));
        m_form->N3x31->trigger();
        QCOMPARE(m_form->Image1->keptArea(), QRectF(150 / 1200.0, 0, 900 / 1200.0, 1));

        for (QWidget* page : {m_form->TabSheet2, m_form->TabSheet3}) {
            m_form->PageControl1->setCurrentWidget(page);
            QTRY_COMPARE(optionsLine(), QString());
            QVERIFY(m_form->Image1->keptArea().isEmpty());
        }
        m_form->PageControl1->setCurrentWidget(m_form->TabSheet1);
        QTRY_COMPARE(optionsLine(), QStringLiteral("cropped to 1:1"));
        QVERIFY(!m_form->Image1->keptArea().isEmpty());
    }

    // The preview keeps the clicked row when another is selected by keyboard; the readout stays
    // with the preview.
    void theReadoutDescribesThePreviewedRow() {
        m_form->Ekle(whitePicture("small.png", 30, 20));
        m_form->Ekle(whitePicture("large.png", 300, 200));
        settle();
        clickRow(0);
        settle();
        QTRY_COMPARE(m_form->TileReadout1->text(), QStringLiteral("12 tiles of 10 x 5 px"));
        m_form->ListView1->setFocus();
        QTest::keyClick(m_form->ListView1, Qt::Key_Down);
        QVERIFY(m_form->ListView1->topLevelItem(1)->isSelected());
        QVERIFY(!m_form->ListView1->topLevelItem(0)->isSelected());
        settle();
        QCOMPARE(m_form->Image1->picture().width(), 30);
        QCOMPARE(m_form->TileReadout1->text(), QStringLiteral("12 tiles of 10 x 5 px"));

        clickRow(1);
        settle();
        QTRY_COMPARE(m_form->TileReadout1->text(), QStringLiteral("12 tiles of 100 x 50 px"));
    }

    void theQuestionCountsWhatSkipLeaves_data() {
        QTest::addColumn<int>("there");
        QTest::addColumn<QString>("question");  // empty: none asked
        // 44 x 25 px in tiles of 1 x 1: 1,100 tiles, named photo-0001 ... photo-1100.
        QTest::newRow("none there") << 0 << "This will write 1,100 tiles into %1.\r\rGo on?";
        QTest::newRow("some there")
            << 50
            << "This will write 1,050 tiles into %1; the 50 there already are left as they "
               "are.\r\rGo on?";
        QTest::newRow("fewer than a thousand left to write") << 200 << QString();
    }

    // A run again after Cancel, existing tiles skipped: the question counts only the tiles it
    // writes.
    void theQuestionCountsWhatSkipLeaves() {
        QFETCH(int, there);
        QFETCH(QString, question);
        m_form->Ekle(whitePicture("photo.png", 44, 25));
        const QString out = m_dir->filePath("out");
        QDir().mkpath(out);
        for (int i = 1; i <= there; ++i) {
            QFile tile(out + QStringLiteral("/photo-%1.png").arg(i, 4, 10, QLatin1Char('0')));
            QVERIFY(tile.open(QIODevice::WriteOnly));
        }
        m_form->Skip1->trigger();
        m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
        m_form->SpinEdit3->setValue(1);
        m_form->SpinEdit4->setValue(1);
        m_dialogs->folders.push_back(QStringList{out});
        m_recorder->answer = false;
        m_form->Button2->click();

        if (question.isEmpty()) {
            QVERIFY(m_recorder->questions.empty());
            QCOMPARE(QDir(out).entryList(QDir::Files).size(), 1100);
            return;
        }
        QCOMPARE(m_recorder->questions.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(m_recorder->questions[0].text), question.arg(out));
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), there);
    }

    // Instagram's square grid on a 4:3 photo: the readout says Instagram crops the tiles, offers
    // the crop and says the order of posting; the preset's values stay as they are.
    void aSocialPresetSaysHowItPosts() {
        m_form->ListView1->appendRow(m_dir->filePath("phone.jpg"), "4032", "3024");
        QLabel* hint = m_form->SocialHint1;
        QCOMPARE(hint->parentWidget(), m_form->TabSheet1);
        QVERIFY(!hint->isVisible());

        m_form->N3x31->trigger();
        QTRY_VERIFY(hint->isVisible());
        QCOMPARE(m_form->TileReadout1->text(), QStringLiteral("9 tiles of 1344 x 1008 px"));
        QVERIFY2(hint->text().contains("Instagram crops tiles of 1344 x 1008 px to 1:1; <a "
                                       "href=\"crop\">Crop to Tile Shape</a> cuts them so.") &&
                     hint->text().contains("Post tile 9 first and tile 1 last"),
                 qPrintable(hint->text()));
        QCOMPARE(m_form->SpinEdit1->value(), 3);
        QCOMPARE(m_form->SpinEdit2->value(), 3);
        QVERIFY(!m_form->Inverse1->isChecked());
        QVERIFY(m_form->MakeOutputSizesEqual->isChecked());
        QVERIFY(!m_form->CropToTileShape1->isChecked());

        emit hint->linkActivated(QStringLiteral("crop"));
        QVERIFY(m_form->CropToTileShape1->isChecked());
        QTRY_COMPARE(m_form->TileReadout1->text(), QStringLiteral("9 tiles of 1008 x 1008 px"));
        QVERIFY(!hint->text().contains("crops"));
        QVERIFY(hint->text().contains("Post tile 9 first and tile 1 last"));

        // Numbered from the last, Facebook's grid is posted in number order.
        m_form->N3x32->trigger();
        QTRY_VERIFY(hint->text().contains("Post tile 1 first and tile 9 last"));
        // A grid of one's own is no preset's.
        m_form->SpinEdit2->setValue(4);
        QTRY_VERIFY(!hint->isVisible());
    }
};

int main(int argc, char** argv) {
    tessellor::app::TessellorApplication application(argc, argv);
    PendingCutWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "pending_cut_window_test.moc"
