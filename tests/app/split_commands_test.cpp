#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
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
#include "codecs/error.h"
#include "codecs/picture_rows.h"
#include "platform/message_box.h"
#include "support/message_recorder.h"
#include "support/scripted_dialogs.h"
#include "support/test_window.h"

using tessellor::app::TAppForm;
namespace platform = tessellor::platform;

namespace {

// How a run is brought to its end once its first picture is being read.
enum class Ending { None, Cancel, CloseWindow, DestroyWindow };

// A picture that counts itself out, so a test sees that the run let go of every one it opened.
class CountedRows : public tessellor::codecs::PictureRows {
public:
    explicit CountedRows(std::atomic<int>& live)
        : m_rows(tessellor::codecs::rowsOf(tessellor::codecs::Raster(8, 8))), m_live(live) {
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
    std::atomic<int>& m_live;
};

}  // namespace

class SplitCommandsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TAppForm> m_form;
    tessellor::testing::ScriptedDialogs* m_dialogs = nullptr;
    std::unique_ptr<tessellor::testing::MessageRecorder> m_recorder;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString picture(const QString& name, int width, int height) {
        QImage image(width, height, QImage::Format_RGB888);
        image.fill(QColor(10, 200, 30));
        const QString path = m_dir->filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.save(path))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QStringList outputFiles(const QString& folder) {
        QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
        return names;
    }

    void typeInto(tessellor::app::SpinEdit* spin, const QString& text) {
        spin->setFocus();
        QLineEdit* edit = spin->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        if (!text.isEmpty())
            QTest::keyClicks(edit, text);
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

    void emptyListOnlyWarns() {
        for (QPushButton* button : {m_form->Button1, m_form->Button2}) {
            m_recorder->messages.clear();
            button->click();
            QCOMPARE(m_recorder->messages.size(), std::size_t{1});
            QCOMPARE(m_recorder->messages[0].caption, std::string("Warning"));
            QCOMPARE(m_recorder->messages[0].text, std::string("Please add source files!"));
            QCOMPARE(m_recorder->messages[0].icon, platform::MessageIcon::Warning);
        }
        QVERIFY(m_dialogs->folderStarts.isEmpty());
    }

    void gridSplitThroughTheWindow() {
        m_form->Ekle(picture("photo.png", 30, 20));
        m_form->Ekle(picture("other/photo.png", 12, 12));
        const QString out = m_dir->filePath("out");
        QDir().mkpath(out);
        m_dialogs->folders.push_back(QStringList{out});
        m_form->SpinEdit1->setValue(2);
        m_form->SpinEdit2->setValue(1);
        m_form->Inverse1->setChecked(true);
        QTest::mouseClick(m_form->Button1, Qt::LeftButton);

        QCOMPARE(m_dialogs->folderStarts, QStringList{QString()});
        QCOMPARE(m_dialogs->folderSeveral, std::vector<bool>{false});
        QCOMPARE(tessellor::app::LastFolder(), out);
        QCOMPARE(outputFiles(out),
                 (QStringList{"photo-1 (2).png", "photo-1.png", "photo-2 (2).png", "photo-2.png"}));
        QCOMPARE(QImage(out + "/photo-2.png").size(), QSize(15, 20));  // inverse: top-left is 2
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QCOMPARE(m_recorder->messages[0].caption, std::string("Success"));
        QCOMPARE(QString::fromStdString(m_recorder->messages[0].text),
                 "Process completed!\r\rFile Location: " + out);
        QCOMPARE(m_recorder->messages[0].icon, platform::MessageIcon::Information);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

        // The next dialog opens where the last one chose; Cancel does nothing more.
        m_dialogs->folders.push_back(std::nullopt);
        m_form->Button1->click();
        QCOMPARE(m_dialogs->folderStarts.last(), out);
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
    }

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
        QTest::mouseClick(m_form->Button2, Qt::LeftButton);

        QCOMPARE(m_form->SpinEdit3->value(), 1);
        QCOMPARE(m_form->SpinEdit4->value(), 999999999);
        // 40 x 35 usable pixels in tiles of 1 x all: 40 tiles, numbered 01 ... 40.
        const QStringList files = outputFiles(out);
        QCOMPARE(files.size(), 40);
        QCOMPARE(files.first(), QStringLiteral("big-01.png"));
        QCOMPARE(QImage(out + "/big-01.png").size(), QSize(1, 35));
        QCOMPARE(m_recorder->messages.back().caption, std::string("Success"));
    }

    void failingRunShowsTheErrorAndNoCompletion() {
        m_form->Ekle(picture("first.png", 10, 10));
        const QString broken = m_dir->filePath("broken.png");
        QFile file(broken);
        file.open(QIODevice::WriteOnly);
        file.write("\x89PNG\r\n\x1a\nbroken");
        file.close();
        m_form->ListView1->appendRow(broken, "10", "10");
        m_form->Ekle(picture("last.png", 10, 10));
        const QString out = m_dir->filePath("out");
        QDir().mkpath(out);
        m_dialogs->folders.push_back(QStringList{out});
        m_form->SpinEdit1->setValue(1);
        m_form->SpinEdit2->setValue(1);
        m_form->Button1->click();

        QCOMPARE(outputFiles(out), QStringList{"first-1.png"});
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QCOMPARE(m_recorder->messages[0].caption, std::string("Tessellor"));
        QVERIFY(m_recorder->messages[0].text.find("broken.png") != std::string::npos);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void everyWayOutJoinsTheWorker_data() {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<QString>("failingSource");
        QTest::addColumn<std::optional<bool>>("result");  // none: the run throws
        QTest::addColumn<int>("mostOpened");  // the next picture is read while tiles are written
        QTest::addColumn<int>("tiles");

        QTest::newRow("completes") << Ending::None << QString() << std::optional(true) << 3 << 12;
        QTest::newRow("picture fails") << Ending::None << "two" << std::optional<bool>() << 2 << 4;
        // Each of these stops the run after the tile being written.
        QTest::newRow("cancelled") << Ending::Cancel << QString() << std::optional(false) << 2 << 1;
        QTest::newRow("window closed")
            << Ending::CloseWindow << QString() << std::optional(false) << 2 << 1;
        QTest::newRow("window destroyed")
            << Ending::DestroyWindow << QString() << std::optional(false) << 2 << 1;
    }

    // Inside the application's own event loop, as in the program, so that closing the last
    // window quits it.
    void everyWayOutJoinsTheWorker() {
        QFETCH(Ending, ending);
        QFETCH(QString, failingSource);
        QFETCH(std::optional<bool>, result);
        QFETCH(int, mostOpened);
        QFETCH(int, tiles);

        const QString out = m_dir->filePath("out");
        QDir().mkpath(out);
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
                                                      failing](const std::string& path) {
            const int count = ++opens;
            if (path == failing)
                throw tessellor::codecs::Error("cannot read " + path);
            if (count == 1 && ending != Ending::None) {
                // Long enough for the ending to reach the worker before the first tile.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!triggered && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            return std::make_unique<CountedRows>(live);
        };

        const long holders = alive.use_count();

        QTimer trigger;
        connect(&trigger, &QTimer::timeout, [&] {
            if (opens == 0 || triggered)
                return;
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
                case Ending::DestroyWindow:
                    m_form.reset();
                    break;
            }
        });
        trigger.start(5);

        std::optional<bool> completed;
        QString error;
        QTimer::singleShot(0, qApp, [&] {
            try {
                completed = tessellor::app::runSplitWithProgress(m_form.get(), job, open);
            } catch (const tessellor::codecs::Error& e) {
                error = QString::fromUtf8(e.what());
            }
            QCoreApplication::exit();
        });
        QCoreApplication::exec();
        trigger.stop();

        QCOMPARE(completed, result);
        QCOMPARE(error, result ? QString() : "cannot read two");
        QCOMPARE(alive.use_count(), holders);  // the worker is gone, so its thread was joined
        QCOMPARE(live.load(), 0);
        QVERIFY(opens <= mostOpened);
        QCOMPARE(outputFiles(out).size(), tiles);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        if (m_form)
            QCOMPARE(m_form->findChild<QProgressDialog*>("SplitProgress"), nullptr);
    }

    void longRunShowsProgressAndCancelStopsIt() {
        const QString out = m_dir->filePath("slow");
        QDir().mkpath(out);
        tessellor::split::SplitJob job;
        job.sources = {"one", "two", "three"};
        job.folder = out.toStdString();
        job.layout = tessellor::split::GridSettings{2, 2, false, false};
        const auto slowDecode = [](const std::string&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            return tessellor::codecs::rowsOf(tessellor::codecs::Raster(8, 8));
        };
        qint64 shownAfterMs = -1;
        QElapsedTimer clock;
        clock.start();
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, [&] {
            auto* dialog = m_form->findChild<QProgressDialog*>("SplitProgress");
            if (dialog && dialog->isVisible() && shownAfterMs < 0) {
                shownAfterMs = clock.elapsed();
                QVERIFY(dialog->labelText().contains("Cutting picture"));
                QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
            }
        });
        watcher.start(50);
        const bool completed = tessellor::app::runSplitWithProgress(m_form.get(), job, slowDecode);
        watcher.stop();
        QVERIFY(shownAfterMs >= 500);  // not before half a second
        QVERIFY(!completed);
        const int written = outputFiles(out).size();
        QVERIFY(written >= 1 && written < 12);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }
};

int main(int argc, char** argv) {
    tessellor::app::TessellorApplication application(argc, argv);
    SplitCommandsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "split_commands_test.moc"
