// The main window's preview as a user meets it: the real window on the offscreen platform adds
// three large pictures and clicks each row in turn, while a 10 ms timer notes the longest time
// the window's thread left it waiting. Prints a Markdown section for bench/RESULTS.md.
//   tessellor_bench_preview_window JPEG-24MP JPEG-LARGE HEIC-12MP [ROUNDS]

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/source_list_view.h"
#include "app/tessellor_application.h"
#include "codecs/picture_decoder.h"
#include "platform/message_box.h"
#include "sources/reduced_picture.h"

namespace {

using tessellor::app::TAppForm;

// CPU time this thread has used, in milliseconds.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The longest gap between two ticks of a 10 ms timer while it runs, and the CPU time the
// window's thread spent in it: on a loaded machine a gap is also the time the thread waited for
// a core.
class GapWatch : public QObject {
public:
    GapWatch() {
        m_timer.setInterval(10);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start() {
        m_longest = 0;
        m_longestWork = 0;
        m_mostWork = 0;
        m_clock.start();
        m_cpu = threadCpuMs();
        m_timer.start();
    }
    void stop() {
        m_timer.stop();
        tick();  // the time since the last tick counts too
    }
    qint64 longest() const { return m_longest; }
    double longestWork() const { return m_longestWork; }
    // The most CPU time the thread spent between two ticks.
    double mostWork() const { return m_mostWork; }

private:
    void tick() {
        const qint64 gap = m_clock.restart();
        const double cpu = threadCpuMs();
        const double work = cpu - m_cpu;
        m_cpu = cpu;
        m_mostWork = std::max(m_mostWork, work);
        if (gap > m_longest) {
            m_longest = gap;
            m_longestWork = work;
        }
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_cpu = 0;
    qint64 m_longest = 0;
    double m_longestWork = 0;
    double m_mostWork = 0;
};

// Runs the event loop until `done` holds; false after a minute.
template <typename Done>
bool spinUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000)
            return false;
        // Sleeps between events: a busy loop here would take a core from the reader.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void clickRow(TAppForm& form, int row) {
    QTreeWidgetItem* item = form.ListView1->topLevelItem(row);
    form.ListView1->scrollToItem(item);
    const QPoint at = form.ListView1->visualItemRect(item).center();
    QTest::mouseClick(form.ListView1->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The preview's copy of `file` as the window read it before it had a worker: every row decoded.
double wholeReadSeconds(const std::string& file) {
    QElapsedTimer clock;
    clock.start();
    tessellor::sources::reducePicture(*tessellor::codecs::convertRows(
        tessellor::codecs::openPictureRows(file), tessellor::codecs::PixelFormat::rgb8()));
    return clock.elapsed() / 1000.0;
}

// The same copy read as the preview's worker reads it, on this thread.
double reducedReadSeconds(const std::string& file) {
    QElapsedTimer clock;
    clock.start();
    tessellor::sources::readReducedPicture(file);
    return clock.elapsed() / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s JPEG-24MP JPEG-LARGE HEIC-12MP [ROUNDS]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings of its own: the user's are neither read nor written.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    tessellor::app::TessellorApplication application(argc, argv);
    std::vector<std::string> errors;
    tessellor::platform::setMessageBoxHook(
        [&errors](const std::string&, const std::string& text, tessellor::platform::MessageIcon) {
            errors.push_back(text);
        });
    const std::vector<std::string> files{argv[1], argv[2], argv[3]};
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;

    TAppForm form;
    form.TimerChecker->stop();
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    const auto idle = [&form] { return !form.Image1->busy(); };

    GapWatch gaps;
    gaps.start();
    QElapsedTimer clock;
    clock.start();
    for (const std::string& file : files)
        form.Ekle(file);
    const double addSeconds = clock.elapsed() / 1000.0;
    if (!spinUntil(idle))
        return 1;
    gaps.stop();
    const qint64 addGap = gaps.longest();
    const double addGapWork = gaps.longestWork();
    const double addMostWork = gaps.mostWork();

    std::vector<double> jpegDrawn, largeDrawn, heicFirst, heicWhole;
    gaps.start();
    for (int round = 0; round < rounds; ++round) {
        for (int row : {0, 2, 1}) {
            const qint64 before = form.Image1->picture().cacheKey();
            clock.restart();
            clickRow(form, row);
            if (row == 2) {
                if (!spinUntil([&] { return form.Image1->picture().cacheKey() != before; }))
                    return 1;
                heicFirst.push_back(clock.elapsed());
            }
            if (!spinUntil(idle))
                return 1;
            const double drawn = clock.elapsed();
            (row == 0 ? jpegDrawn : row == 1 ? largeDrawn : heicWhole).push_back(drawn);
        }
    }
    gaps.stop();
    const qint64 clickGap = gaps.longest();
    const double clickGapWork = gaps.longestWork();
    const double clickMostWork = gaps.mostWork();
    for (const std::string& error : errors)
        std::fprintf(stderr, "error box: %s\n", error.c_str());

    const auto sideText = [](const std::string& file) {
        const tessellor::codecs::PictureSize size = tessellor::codecs::readPictureSize(file);
        return std::to_string(size.width) + "x" + std::to_string(size.height);
    };
    const double wholeJpeg = wholeReadSeconds(files[0]);
    const double wholeHeic = wholeReadSeconds(files[2]);
    const double reducedJpeg = reducedReadSeconds(files[0]);
    const double reducedLarge = reducedReadSeconds(files[1]);
    const double load = [] {
        double average = 0;
        if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
            if (std::fscanf(file, "%lf", &average) != 1)
                average = 0;
            std::fclose(file);
        }
        return average;
    }();
    std::printf("\n## Preview window: reading off the window's thread\n\n");
    std::printf(
        "`tessellor_bench_preview_window` (bench/preview_window_bench.cpp): the real main window "
        "on the offscreen platform adds a JPEG of %s, a JPEG of %s and a HEIC of %s (with its "
        "thumbnail, `heif-enc -t 320`), then clicks their rows in turn, %d rounds; medians. "
        "A 10 ms timer on the window's thread notes the longest wait. \"As before\" is the same "
        "copy read on one thread as the window read it before it had a worker (every row "
        "decoded). Load average at the end: %.1f.\n\n",
        sideText(files[0]).c_str(), sideText(files[1]).c_str(), sideText(files[2]).c_str(), rounds,
        load);
    std::printf("| measure | ms | goal | met |\n|---|---|---|---|\n");
    const auto row = [](const char* label, double value, const char* goal, double limit) {
        std::printf("| %s | %.0f | %s | %s |\n", label, value, goal,
                    limit <= 0       ? "—"
                    : value <= limit ? "yes"
                                     : "no");
    };
    row("longest wait of the 10 ms timer while adding the three", static_cast<double>(addGap),
        "≤ 50", 50);
    row("… of it, CPU time of the window's thread", addGapWork, "—", 0);
    row("most CPU time of the window's thread between two ticks, adding", addMostWork, "≤ 50", 50);
    row("longest wait of the 10 ms timer while clicking the rows", static_cast<double>(clickGap),
        "≤ 50", 50);
    row("… of it, CPU time of the window's thread", clickGapWork, "—", 0);
    row("most CPU time of the window's thread between two ticks, clicking", clickMostWork, "≤ 50",
        50);
    row("click on the 24 MP JPEG row → preview drawn", median(jpegDrawn), "≤ 150", 150);
    row("click on the 12 MP HEIC row → first picture (thumbnail)", median(heicFirst), "≤ 1000",
        1000);
    row("click on the 12 MP HEIC row → whole copy drawn", median(heicWhole), "—", 0);
    row("click on the large JPEG row → preview drawn", median(largeDrawn), "—", 0);
    row("adding the three rows (the window's own part)", addSeconds * 1000, "—", 0);
    row("24 MP JPEG copy read as before", wholeJpeg * 1000, "—", 0);
    row("12 MP HEIC copy read as before", wholeHeic * 1000, "—", 0);
    row("24 MP JPEG copy read as the worker reads it, alone", reducedJpeg * 1000, "—", 0);
    row("large JPEG copy read as the worker reads it, alone", reducedLarge * 1000, "—", 0);
    std::printf("\n");
    return errors.empty() ? 0 : 1;
}
