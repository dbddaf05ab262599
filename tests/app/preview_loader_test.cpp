#include <QFile>
#include <QImage>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/preview_loader.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/tessellor_application.h"
#include "support/message_recorder.h"
#include "support/test_window.h"

using tessellor::app::PreviewLoader;
using tessellor::app::TAppForm;
namespace codecs = tessellor::codecs;
namespace sources = tessellor::sources;

namespace {

// Holds the reads that reach it until the test opens it.
class Gate {
public:
    void pass() {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Returns once a read waits at the gate.
    void awaitArrival() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_arrived > 0; });
    }
    void open() {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

sources::ReducedPicture filled(int width, int height, std::uint8_t red) {
    sources::ReducedPicture picture{codecs::Raster(width, height), width, height};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.pixels.pixel(x, y)[0] = red;
    return picture;
}

}  // namespace

class PreviewLoaderTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<tessellor::testing::MessageRecorder> m_recorder;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TAppForm> m_form;

    QString whitePicture(const QString& name, int width, int height) {
        return tessellor::testing::writeWhitePicture(m_dir->filePath(name), width, height);
    }

    void clickRow(int row) {
        QTreeWidgetItem* item = m_form->ListView1->topLevelItem(row);
        const QPoint at = m_form->ListView1->visualItemRect(item).center();
        QTest::mouseClick(m_form->ListView1->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    PreviewLoader& loader() { return *m_form->findChild<PreviewLoader*>("PreviewLoader"); }

private slots:
    void init() {
        m_recorder = std::make_unique<tessellor::testing::MessageRecorder>();
        m_dir = std::make_unique<QTemporaryDir>();
        m_form = tessellor::testing::makeTestWindow(nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    void cleanup() {
        m_form.reset();
        m_recorder.reset();
    }

    // The read of a picture no longer wanted is told to stop, and what it still hands out is
    // dropped: only the newest request's copy is taken.
    void aNewerRequestSupersedesAnOlderOne() {
        PreviewLoader loader;
        Gate gate;
        std::atomic<bool> stopSeen{false};
        loader.setRead([&](const std::filesystem::path& file, codecs::Orient,
                           const PreviewLoader::Deliver& deliver,
                           const std::function<bool()>& stop) {
            if (file == "slow") {
                gate.pass();
                stopSeen = stop();
            }
            deliver(filled(file == "slow" ? 3 : 5, 1, 0), true);
        });
        // Counted on this thread: the signal comes from the reader's, queued here as the window
        // takes it.
        int ready = 0;
        connect(&loader, &PreviewLoader::resultReady, this, [&ready] { ++ready; });
        const std::uint64_t first = loader.request("slow", codecs::Orient::Upright);
        gate.awaitArrival();
        const std::uint64_t second = loader.request("fast", codecs::Orient::Upright);
        QVERIFY(second > first);
        QCOMPARE(loader.current(), second);
        gate.open();
        QTRY_COMPARE(ready, 1);
        std::optional<PreviewLoader::Result> result = loader.take();
        QVERIFY(result);
        QCOMPARE(result->serial, second);
        QCOMPARE(result->file, std::filesystem::path("fast"));
        QCOMPARE(result->picture->pixels.width(), 5);
        QVERIFY(result->whole);
        QVERIFY(stopSeen);
        QVERIFY(!loader.take());

        // A cancelled request hands out nothing, its error neither.
        loader.setRead([](const std::filesystem::path&, codecs::Orient,
                          const PreviewLoader::Deliver&, const std::function<bool()>& stop) {
            while (!stop())
                std::this_thread::yield();
            throw std::runtime_error("never seen");
        });
        loader.request("cancelled", codecs::Orient::Upright);
        loader.cancel();
        QCOMPARE(loader.current(), std::uint64_t{0});
        QTest::qWait(50);
        QVERIFY(!loader.take());
    }

    // While the worker is held in the read of one row, a click on another is taken at once (the
    // click returns with the read still held), the old picture stays under a busy mark, and the
    // later click's picture is drawn with the grid as it is when it arrives.
    void aClickDuringASlowReadIsHandledAtOnceAndTheLaterClickWins() {
        auto gate = std::make_shared<Gate>();
        auto laterGate = std::make_shared<Gate>();
        auto slowStopped = std::make_shared<std::atomic<bool>>(false);
        loader().setRead([gate, laterGate, slowStopped](const std::filesystem::path& file,
                                                        codecs::Orient orient,
                                                        const PreviewLoader::Deliver& deliver,
                                                        const std::function<bool()>& stop) {
            if (file.filename() == "slow.png") {
                gate->pass();
                *slowStopped = stop();
            } else if (file.filename() == "b.png") {
                laterGate->pass();
            }
            // Read to the end whatever stop() says: what is no longer wanted is dropped anyway.
            PreviewLoader::readPreview(file, orient, deliver, [] { return false; });
        });
        m_form->Ekle(whitePicture("a.png", 10, 10));
        QTRY_VERIFY(!m_form->Image1->busy());
        QCOMPARE(m_form->Image1->picture().width(), 10);
        m_form->Ekle(whitePicture("slow.png", 30, 10));
        m_form->Ekle(whitePicture("b.png", 20, 10));
        QVERIFY(!m_form->Image1->busy());  // the preview shows a row already

        clickRow(1);
        gate->awaitArrival();
        QVERIFY(m_form->Image1->busy());
        QCOMPARE(m_form->Image1->picture().width(), 10);  // the old picture stays meanwhile
        QTRY_VERIFY(m_form->Image1->busyMarkShown());
        clickRow(2);
        m_form->SpinEdit1->setValue(5);
        QCOMPARE(m_form->ListView1->firstSelectedRow(), m_form->ListView1->topLevelItem(2));
        QVERIFY(m_form->Image1->busy());

        // The slow read ends and hands out its copy, which is never drawn.
        gate->open();
        laterGate->awaitArrival();
        QTest::qWait(50);
        QCOMPARE(m_form->Image1->picture().width(), 10);
        QVERIFY(m_form->Image1->busy());
        laterGate->open();
        QTRY_VERIFY(!m_form->Image1->busy());
        QVERIFY(!m_form->Image1->busyMarkShown());
        QCOMPARE(m_form->Image1->picture().width(), 20);
        QVERIFY(*slowStopped);
        QVERIFY(m_recorder->messages.empty());

        // Drawn with 5 columns: as a redraw of the kept copy at 5 columns draws it.
        const QImage late = m_form->Image1->picture().copy();
        m_form->SpinEdit1->setValue(6);
        m_form->SpinEdit1->setValue(5);
        QCOMPARE(m_form->Image1->picture(), late);
        m_form->SpinEdit1->setValue(1);
        m_form->SpinEdit2->setValue(1);
        QVERIFY(m_form->Image1->picture() != late);
    }

    // A thumbnail is shown while the whole copy is read, and gives way to it.
    void aThumbnailIsShownUntilTheWholeCopyArrives() {
        auto gate = std::make_shared<Gate>();
        loader().setRead([gate](const std::filesystem::path&, codecs::Orient,
                                const PreviewLoader::Deliver& deliver,
                                const std::function<bool()>&) {
            deliver(filled(40, 20, 200), false);
            gate->pass();
            deliver(filled(40, 20, 100), true);
        });
        m_form->SpinEdit1->setValue(1);
        m_form->SpinEdit2->setValue(1);
        m_form->Ekle(whitePicture("thumbnailed.png", 40, 20));
        QTRY_VERIFY(m_form->Image1->isVisible());
        QCOMPARE(m_form->Image1->picture().pixelColor(5, 5).red(), 200);
        QVERIFY(m_form->Image1->busy());
        gate->open();
        QTRY_VERIFY(!m_form->Image1->busy());
        QCOMPARE(m_form->Image1->picture().pixelColor(5, 5).red(), 100);
    }

    // A first row that cannot be read is named in an error box once its read ends, and the row
    // added after it is tried in its place, as when each row was tried as it was added.
    void aFirstRowThatFailsHandsThePreviewToTheNext() {
        // Its size reads; its data does not decode.
        const QString broken = m_dir->filePath("broken.jpg");
        QVERIFY(QFile::copy(
            QStringLiteral(TESSELLOR_FIXTURES "/decode/bad/jpeg-marker-in-scan.jpg"), broken));
        const QString good = whitePicture("good.png", 12, 6);
        m_form->WMDropFiles({broken.toStdString(), good.toStdString()});
        QTRY_VERIFY(m_form->Image1->isVisible());
        QTRY_VERIFY(!m_form->Image1->busy());
        QCOMPARE(m_form->Image1->picture().size(), QSize(12, 6));
        QCOMPARE(m_form->ListView1->firstSelectedRow(), m_form->ListView1->topLevelItem(1));
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QVERIFY(m_recorder->messages[0].text.find("broken.jpg") != std::string::npos);
    }
};

int main(int argc, char** argv) {
    tessellor::app::TessellorApplication application(argc, argv);
    PreviewLoaderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "preview_loader_test.moc"
