#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/tessellor_application.h"
#include "platform/message_box.h"
#include "support/message_recorder.h"

using tessellor::app::TAppForm;
namespace platform = tessellor::platform;

class PreviewTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TAppForm> m_form;
    std::unique_ptr<tessellor::testing::MessageRecorder> m_recorder;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString whitePicture(const QString& name, int width, int height) {
        QImage image(width, height, QImage::Format_RGB888);
        image.fill(Qt::white);
        const QString path = m_dir->filePath(name);
        if (!image.save(path))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QColor shown(int x, int y) const { return m_form->Image1->picture().pixelColor(x, y); }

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

    void previewFollowsTheFirstSelectedRowOnAClick() {
        m_form->Ekle(whitePicture("a.png", 10, 10));
        m_form->Ekle(whitePicture("b.png", 20, 10));
        m_form->Ekle(whitePicture("c.png", 30, 10));
        QCOMPARE(m_form->Image1->picture().width(), 10);
        clickRow(1);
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
        QCOMPARE(!m_recorder->messages.empty(), redraws);
        if (redraws)
            QVERIFY(m_recorder->messages.front().text.find("first.png") != std::string::npos);
    }

    void presetsRedrawOncePerChangedValue() {
        m_form->Ekle(whitePicture("p.png", 60, 60));
        const QString path = m_dir->filePath("p.png");
        QFile::remove(path);
        m_recorder->messages.clear();
        m_form->N3x41->trigger();  // 3 and 4 already set; only equal tiles changes
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        m_recorder->messages.clear();
        m_form->N2x21->trigger();  // columns and rows change; equal tiles already on
        QCOMPARE(m_recorder->messages.size(), std::size_t{2});
    }
};

int main(int argc, char** argv) {
    tessellor::app::TessellorApplication application(argc, argv);
    PreviewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "preview_test.moc"
