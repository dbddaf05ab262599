// Damaged, empty and mislabelled pictures in the window's list: the split stops at the bad one
// with an error naming it, the tiles before it stay and no partial tile is left; a folder load
// passes over them and names them all at the end.

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/last_folder.h"
#include "app/main_window.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/tessellor_application.h"
#include "platform/message_box.h"
#include "support/built_formats.h"
#include "support/message_recorder.h"
#include "support/scripted_dialogs.h"
#include "support/test_window.h"

using tessellor::app::TAppForm;
namespace platform = tessellor::platform;

class BadInputWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TAppForm> m_form;
    tessellor::testing::ScriptedDialogs* m_dialogs = nullptr;
    std::unique_ptr<tessellor::testing::MessageRecorder> m_recorder;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString picture(const QString& name) {
        QImage image(10, 6, QImage::Format_RGB888);
        image.fill(QColor(10, 200, 30));
        const QString path = m_dir->filePath(name);
        if (!image.save(path))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // The bad file: a fixture under decode/bad whole, a good one under decode cut to `keep`
    // bytes (-1: half), or with no fixture a folder.
    QString badFile(const QString& name, const QString& fixture, int keep) {
        const QString path = m_dir->filePath(name);
        if (fixture.isEmpty()) {
            QDir().mkpath(path);
            return path;
        }
        const QString decode = QStringLiteral(TESSELLOR_FIXTURES "/decode/");
        const bool good = QFile::exists(decode + fixture);
        QFile in(good ? decode + fixture : decode + "bad/" + fixture);
        if (!in.open(QIODevice::ReadOnly))
            qFatal("missing fixture %s", qPrintable(fixture));
        QByteArray bytes = in.readAll();
        if (good)
            bytes.truncate(keep < 0 ? bytes.size() / 2 : keep);
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return path;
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

    void splitStopsAtTheBadPicture_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("keep");
        const struct {
            const char* name;
            const char* fixture;
            int keep;
        } rows[] = {
            {"cut-header.bmp", "bmp-24.bmp", 8},
            {"cut-half.bmp", "bmp-24.bmp", -1},
            {"huge.bmp", "bmp-huge.bmp", 0},
            {"zero.bmp", "bmp-zero-height.bmp", 0},
            {"empty.bmp", "bmp-empty.bmp", 0},
            {"cut-header.jpg", "jpeg-baseline.jpg", 8},
            {"cut-half.jpg", "jpeg-progressive.jpg", -1},
            {"huge.jpg", "jpeg-huge.jpg", 0},
            {"empty.jpg", "jpeg-empty.jpg", 0},
            {"text-named.jpg", "text-named.jpg", 0},
            {"cut-half.png", "png-rgb-8.png", -1},
            {"flipped.png", "png-bad-crc.png", 0},
            {"enormous.png", "png-enormous.png", 0},
            {"zero.png", "png-zero-width.png", 0},
            {"cut-half.gif", "gif-global.gif", -1},
            {"zero.gif", "gif-zero-screen.gif", 0},
            {"empty.gif", "gif-empty.gif", 0},
            {"cut-half.tif", "tiff-rgb-strips.tif", -1},
            {"enormous.tif", "tiff-enormous.tif", 0},
            {"zero.tif", "tiff-zero-width.tif", 0},
            {"folder.png", "", 0},
        };
        for (const auto& row : rows)
            QTest::newRow(row.name) << row.name << row.fixture << row.keep;
    }

    void splitStopsAtTheBadPicture() {
        QFETCH(QString, name);
        QFETCH(QString, fixture);
        QFETCH(int, keep);
        m_form->Ekle(picture("first.png"));
        const QString bad = badFile(name, fixture, keep);
        m_form->ListView1->appendRow(bad, "10", "6");
        m_form->Ekle(picture("last.png"));
        const QString out = m_dir->filePath("out");
        tessellor::testing::splitByGridInto(*m_form, *m_dialogs, out, 2, 1);

        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{"first-1.png", "first-2.png"}));
        // The error, then what was written before the run stopped there.
        QCOMPARE(m_recorder->messages.size(), std::size_t{2});
        QCOMPARE(m_recorder->messages[0].caption, std::string("Tessellor"));
        QVERIFY2(m_recorder->messages[0].text.find(bad.toStdString()) != std::string::npos,
                 m_recorder->messages[0].text.c_str());
        QCOMPARE(m_recorder->messages[1].caption, std::string("Stopped"));
        QVERIFY(m_recorder->messages[1].text.starts_with("Stopped at " + name.toStdString() +
                                                         ", which could not be cut. 2 tiles"));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // Every damaged picture in one folder between good ones: the load goes on past each file
    // the size probe rejects, keeps its row without a size and names it in the one box at the
    // end; the good pictures all come in.
    void addFolderGoesOnPastEveryBadPicture() {
        const QString folder = m_dir->filePath("mixed");
        QDir().mkpath(folder);
        const QDir bad(QStringLiteral(TESSELLOR_FIXTURES "/decode/bad"));
        // Only files of the formats this build has are pictures to the scan.
        QStringList pictures;
        for (const QString& name : bad.entryList(QDir::Files)) {
            QVERIFY(QFile::copy(bad.filePath(name), folder + "/" + name));
            if (tessellor::testing::builtFormatOf(name.toStdString()))
                pictures << name;
        }
        // The preview is up already, so only the size probe reads the folder's files.
        m_form->Ekle(picture("shown.png"));
        picture("mixed/aa-first.png");
        picture("mixed/zz-last.png");
        m_dialogs->folders.push_back(QStringList{folder});
        m_form->AddFolder1->trigger();

        const int count = m_form->ListView1->topLevelItemCount();
        QCOMPARE(count, static_cast<int>(pictures.size()) + 3);
        QStringList rejected;
        for (int i = 0; i < count; ++i) {
            const QTreeWidgetItem* row = m_form->ListView1->topLevelItem(i);
            if (row->text(1).isEmpty())
                rejected << row->text(0);
            if (row->text(0).endsWith("first.png") || row->text(0).endsWith("last.png"))
                QCOMPARE(row->text(1) + "x" + row->text(2), QStringLiteral("10x6"));
        }
        QVERIFY(rejected.size() > 3);
        QCOMPARE(m_form->statusText(), QString::number(count) + " images");

        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QCOMPARE(m_recorder->messages[0].caption, std::string("Tessellor"));
        QCOMPARE(m_recorder->messages[0].icon, platform::MessageIcon::Error);
        const QStringList lines = QString::fromStdString(m_recorder->messages[0].text).split('\r');
        const qsizetype named = std::min<qsizetype>(rejected.size(), 20);
        QVERIFY(lines.size() >= named);
        for (qsizetype i = 0; i < named; ++i)
            QVERIFY2(lines[i].contains(rejected[i]), qPrintable(lines[i]));
        if (rejected.size() > 20) {
            QCOMPARE(lines.size(), 21);
            QCOMPARE(lines.last(), QString("and %1 more").arg(rejected.size() - 20));
        } else {
            QCOMPARE(lines.size(), rejected.size());
        }
    }

    // What the size probe finds when a file is listed: a JPEG cut inside its scan fails "Add
    // File..." at once, and a named pipe in a folder is passed over without ever being waited on.
    void cutPicturesAndPipesFailWhenListed() {
        const QString cut = badFile("cut.jpg", "jpeg-420.jpg", -1);
        m_dialogs->pictures.push_back(QStringList{cut});
        m_form->AddFile1->trigger();
        QCOMPARE(m_form->ListView1->topLevelItemCount(), 1);
        QVERIFY(m_form->ListView1->topLevelItem(0)->text(1).isEmpty());
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QVERIFY(m_recorder->messages[0].text.starts_with("Cannot read picture \"" +
                                                         cut.toStdString() + "\": "));

        const QString folder = m_dir->filePath("pipes");
        QDir().mkpath(folder);
        const QString pipe = folder + "/pipe.jpg";
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        picture("pipes/good.png");
        m_dialogs->folders.push_back(QStringList{folder});
        m_form->AddFolder1->trigger();
        QCOMPARE(m_form->statusText(), QStringLiteral("3 images"));
        QCOMPARE(m_recorder->messages.size(), std::size_t{2});
        // The box names the pipe; the cut picture shows up again only if the preview tried it.
        const std::string pipeLine =
            "Cannot read picture \"" + pipe.toStdString() + "\": Not a regular file";
        QVERIFY2(m_recorder->messages[1].text.find(pipeLine) != std::string::npos,
                 m_recorder->messages[1].text.c_str());
    }
};

int main(int argc, char** argv) {
    tessellor::app::TessellorApplication application(argc, argv);
    BadInputWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "bad_input_window_test.moc"
