#include <QFile>
#include <QImage>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/preview_loader.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/tessellor_application.h"
#include "support/message_recorder.h"
#include "support/test_window.h"

using tessellor::app::PreviewLoader;
using Stage = tessellor::app::PreviewLoader::Stage;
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

// What a read handed out, noted on the reader's thread.
class Handed {
public:
    void note(const std::filesystem::path& file, Stage stage) {
        const std::lock_guard lock(m_mutex);
        m_stages.emplace_back(file.filename().string(), stage);
    }
    std::vector<Stage> of(const std::string& name) const {
        const std::lock_guard lock(m_mutex);
        std::vector<Stage> stages;
        for (const auto& [file, stage] : m_stages)
            if (file == name)
                stages.push_back(stage);
        return stages;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, Stage>> m_stages;
};

// Whether `stages` are some rough copies, one sharp copy and then the whole one.
bool sharpThenWhole(const std::vector<Stage>& stages) {
    const auto sharp = std::find(stages.begin(), stages.end(), Stage::Sharp);
    return sharp != stages.end() && std::next(sharp) != stages.end() &&
           *std::next(sharp) == Stage::Whole && std::next(sharp, 2) == stages.end() &&
           std::all_of(stages.begin(), sharp, [](Stage stage) { return stage == Stage::Rough; });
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

    // A dark JPEG with detail finer than an eighth of it, so that a read at 1/8 differs from a
    // whole one, and yellow lines change every pixel they cross, however the picture is reduced.
    QString darkJpeg(const QString& name, int width, int height) {
        QImage image(width, height, QImage::Format_RGB888);
        for (int y = 0; y < height; ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                const int grain = (x / 2 + y / 2) % 2 ? 40 : 0;
                row[x * 3 + 0] = static_cast<uchar>(10 + grain);
                row[x * 3 + 1] = static_cast<uchar>(10 + x * 20 / width + grain / 2);
                row[x * 3 + 2] = static_cast<uchar>(10 + y * 50 / height);
            }
        }
        const QString path = m_dir->filePath(name);
        if (!image.save(path, "JPG", 95))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Reads as the window does, noting what is handed out; a sharp copy of `held` waits at the
    // gate before the whole copy is read.
    void readThroughGate(std::shared_ptr<Gate> gate, std::shared_ptr<Handed> handed,
                         const std::string& held) {
        loader().setRead([gate, handed, held](const PreviewLoader::Request& request,
                                              const PreviewLoader::Deliver& deliver,
                                              const std::function<bool()>& stop) {
            PreviewLoader::readPreview(
                request,
                [&](sources::ReducedPicture picture, Stage stage) {
                    handed->note(request.file, stage);
                    deliver(std::move(picture), stage);
                    if (stage == Stage::Sharp && request.file.filename() == held)
                        gate->pass();
                },
                stop);
        });
    }

    // The screen pixels of the preview that its lines change: the preview grabbed with the grid
    // as it is and with none.
    QImage linesOnScreen() {
        const int columns = m_form->SpinEdit1->value();
        const int rows = m_form->SpinEdit2->value();
        const QImage lined = m_form->Image1->grab().toImage();
        m_form->SpinEdit1->setValue(1);
        m_form->SpinEdit2->setValue(1);
        const QImage plain = m_form->Image1->grab().toImage();
        m_form->SpinEdit1->setValue(columns);
        m_form->SpinEdit2->setValue(rows);
        QImage mask(lined.size(), QImage::Format_Grayscale8);
        mask.fill(0);
        for (int y = 0; y < lined.height(); ++y)
            for (int x = 0; x < lined.width(); ++x)
                if (lined.pixel(x, y) != plain.pixel(x, y))
                    mask.setPixel(x, y, qRgb(255, 255, 255));
        return mask;
    }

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
        loader.setRead([&](const PreviewLoader::Request& request,
                           const PreviewLoader::Deliver& deliver,
                           const std::function<bool()>& stop) {
            if (request.file == "slow") {
                gate.pass();
                stopSeen = stop();
            }
            deliver(filled(request.file == "slow" ? 3 : 5, 1, 0), Stage::Whole);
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
        QVERIFY(result->stage == Stage::Whole);
        QVERIFY(stopSeen);
        QVERIFY(!loader.take());

        // A cancelled request hands out nothing, its error neither.
        loader.setRead([](const PreviewLoader::Request&, const PreviewLoader::Deliver&,
                          const std::function<bool()>& stop) {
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
        loader().setRead([gate, laterGate, slowStopped](const PreviewLoader::Request& request,
                                                        const PreviewLoader::Deliver& deliver,
                                                        const std::function<bool()>& stop) {
            if (request.file.filename() == "slow.png") {
                gate->pass();
                *slowStopped = stop();
            } else if (request.file.filename() == "b.png") {
                laterGate->pass();
            }
            // Read to the end whatever stop() says: what is no longer wanted is dropped anyway.
            PreviewLoader::readPreview(request, deliver, [] { return false; });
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
        loader().setRead([gate](const PreviewLoader::Request&,
                                const PreviewLoader::Deliver& deliver,
                                const std::function<bool()>&) {
            deliver(filled(40, 20, 200), Stage::Rough);
            gate->pass();
            deliver(filled(40, 20, 100), Stage::Whole);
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

    // A large JPEG is read at 1/8 first, brought to the size of the copy, and handed out before
    // the copy itself; a slow machine may show the rows read so far before either.
    void aLargeJpegComesSharpFirstThenWhole() {
        const QString path = darkJpeg("large.jpg", 2400, 1600);
        PreviewLoader loader;
        std::vector<PreviewLoader::Result> results;
        connect(&loader, &PreviewLoader::resultReady, this, [&] {
            while (std::optional<PreviewLoader::Result> result = loader.take())
                results.push_back(std::move(*result));
        });
        loader.request(path.toStdString(), codecs::Orient::Upright, QSize(217, 300));
        QTRY_VERIFY_WITH_TIMEOUT(!results.empty() && results.back().stage == Stage::Whole, 60000);
        std::vector<Stage> stages;
        for (const PreviewLoader::Result& result : results) {
            QVERIFY(!result.failure);
            stages.push_back(result.stage);
        }
        QVERIFY(sharpThenWhole(stages));
        const sources::ReducedPicture& sharp = *results[results.size() - 2].picture;
        const sources::ReducedPicture& whole = *results.back().picture;
        QCOMPARE(sharp.width, 2400);
        QCOMPARE(sharp.height, 1600);
        QCOMPARE(sharp.pixels.width(), 2048);
        QCOMPARE(sharp.pixels.height(), 1365);
        QCOMPARE(whole.pixels.width(), 2048);
        QCOMPARE(whole.pixels.height(), 1365);
        bool differs = false;
        for (int y = 0; y < whole.pixels.height() && !differs; ++y)
            differs = std::memcmp(sharp.pixels.row(y), whole.pixels.row(y),
                                  static_cast<std::size_t>(whole.pixels.width()) * 3) != 0;
        QVERIFY(differs);
    }

    // The window draws the sharp copy with no busy mark over it, its lines where the whole
    // copy's will be at the preview's size, and the whole copy takes its place.
    void linesOverTheSharpCopyLieWhereTheyLieOverTheWholeOne() {
        auto gate = std::make_shared<Gate>();
        auto handed = std::make_shared<Handed>();
        readThroughGate(gate, handed, "large.jpg");
        m_form->SpinEdit1->setValue(5);
        m_form->SpinEdit2->setValue(3);
        m_form->Ekle(darkJpeg("large.jpg", 2400, 1600));
        gate->awaitArrival();
        QTRY_COMPARE(m_form->Image1->picture().size(), QSize(2048, 1365));
        QVERIFY(m_form->Image1->isVisible());
        QVERIFY(m_form->Image1->busy());
        QTest::qWait(200);  // longer than a read waits for its mark
        QVERIFY(!m_form->Image1->busyMarkShown());
        const QImage sharp = m_form->Image1->picture().copy();
        const QImage sharpLines = linesOnScreen();

        gate->open();
        QVERIFY(tessellor::testing::waitForPreview(*m_form));
        QVERIFY(sharpThenWhole(handed->of("large.jpg")));
        QCOMPARE(m_form->Image1->picture().size(), QSize(2048, 1365));
        QVERIFY(m_form->Image1->picture() != sharp);
        const QImage wholeLines = linesOnScreen();
        QImage none(sharpLines.size(), sharpLines.format());
        none.fill(0);
        QVERIFY(sharpLines != none);
        QCOMPARE(sharpLines, wholeLines);
        QVERIFY(m_recorder->messages.empty());
    }

    // A click on another row while the whole copy of the first is still to be read stops that
    // read: the first's whole copy is never read, and the preview ends on the second.
    void aNewerClickSupersedesAReadBetweenItsCopies() {
        auto gate = std::make_shared<Gate>();
        auto handed = std::make_shared<Handed>();
        readThroughGate(gate, handed, "first.jpg");
        const QString first = darkJpeg("first.jpg", 2400, 1600);
        const QString second = darkJpeg("second.jpg", 1600, 2400);
        m_form->Ekle(first);
        gate->awaitArrival();
        m_form->Ekle(second);
        QTRY_COMPARE(m_form->Image1->picture().size(), QSize(2048, 1365));
        clickRow(1);
        QVERIFY(m_form->Image1->busy());
        gate->open();
        QVERIFY(tessellor::testing::waitForPreview(*m_form));
        QCOMPARE(m_form->Image1->picture().size(), QSize(1365, 2048));
        const std::vector<Stage> firstStages = handed->of("first.jpg");
        QVERIFY(!firstStages.empty());
        QCOMPARE(firstStages.back(), Stage::Sharp);
        QVERIFY(sharpThenWhole(handed->of("second.jpg")));
        QVERIFY(m_recorder->messages.empty());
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
