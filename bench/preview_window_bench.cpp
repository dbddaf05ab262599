// The main window's preview as a user meets it: the real window on the offscreen platform adds
// three large pictures and clicks each row in turn, while a 10 ms timer notes the longest time
// the window's thread left it waiting; the clicks are timed to the first picture drawn, to the
// first whole picture and to the copy, on a quiet machine and with a busy loop on every core.
// Prints a Markdown section for bench/RESULTS.md.
//   tessellor_bench_preview_window JPEG-24MP JPEG-PANORAMA HEIC-12MP [ROUNDS]

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/preview_loader.h"
#include "app/source_list_view.h"
#include "app/tessellor_application.h"
#include "codecs/picture_decoder.h"
#include "platform/message_box.h"
#include "sources/reduced_picture.h"

namespace {

using tessellor::app::PreviewLoader;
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

// A busy loop on every core, as other programs would keep them busy, for as long as it lives.
class BusyCores {
public:
    BusyCores() {
        const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < cores; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (child > 0)
                m_children.push_back(child);
        }
    }
    ~BusyCores() {
        for (const pid_t child : m_children) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::vector<pid_t> m_children;
};

// When the stages of a click's read reached the window: the first picture drawn (a thumbnail or
// the rows read so far count), the first whole picture (sharp at the preview's size) and the
// copy kept between redraws.
struct ClickTimes {
    std::vector<double> first, sharp, copy;
};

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
        std::fprintf(stderr, "usage: %s JPEG-24MP JPEG-PANORAMA HEIC-12MP [ROUNDS]\n", argv[0]);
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

    // The stage of the last picture handed to the window, noted by its reader.
    std::atomic<int> lastStage{-1};
    PreviewLoader& loader = *form.findChild<PreviewLoader*>("PreviewLoader");
    loader.setRead([&lastStage](const PreviewLoader::Request& request,
                                const PreviewLoader::Deliver& deliver,
                                const std::function<bool()>& stop) {
        PreviewLoader::readPreview(
            request,
            [&](tessellor::sources::ReducedPicture picture, PreviewLoader::Stage stage) {
                lastStage = static_cast<int>(stage);
                deliver(std::move(picture), stage);
            },
            stop);
    });

    // Clicks the rows in turn, `rounds` times; the times of each row's clicks.
    const auto clickRounds = [&](std::map<int, ClickTimes>& times) {
        // The first row's copy is not kept when it is clicked first.
        clickRow(form, 1);
        if (!spinUntil(idle))
            return false;
        for (int round = 0; round < rounds; ++round) {
            for (int row : {0, 2, 1}) {
                qint64 shown = form.Image1->picture().cacheKey();
                lastStage = -1;
                double first = -1, sharp = -1;
                clock.restart();
                clickRow(form, row);
                const bool done = spinUntil([&] {
                    if (form.Image1->picture().cacheKey() != shown) {
                        shown = form.Image1->picture().cacheKey();
                        const double now = clock.elapsed();
                        if (first < 0)
                            first = now;
                        if (sharp < 0 && lastStage != static_cast<int>(PreviewLoader::Stage::Rough))
                            sharp = now;
                    }
                    return idle();
                });
                if (!done)
                    return false;
                const double copy = clock.elapsed();
                ClickTimes& rowTimes = times[row];
                rowTimes.first.push_back(first < 0 ? copy : first);
                rowTimes.sharp.push_back(sharp < 0 ? copy : sharp);
                rowTimes.copy.push_back(copy);
            }
        }
        return true;
    };
    std::map<int, ClickTimes> quiet, loaded;
    gaps.start();
    if (!clickRounds(quiet))
        return 1;
    gaps.stop();
    const qint64 clickGap = gaps.longest();
    const double clickGapWork = gaps.longestWork();
    const double clickMostWork = gaps.mostWork();
    const double quietLoad = [] {
        double average = 0;
        if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
            if (std::fscanf(file, "%lf", &average) != 1)
                average = 0;
            std::fclose(file);
        }
        return average;
    }();
    qint64 loadedGap = 0;
    {
        const BusyCores busy;
        gaps.start();
        if (!clickRounds(loaded))
            return 1;
        gaps.stop();
        loadedGap = gaps.longest();
    }
    for (const std::string& error : errors)
        std::fprintf(stderr, "error box: %s\n", error.c_str());

    const auto sideText = [](const std::string& file) {
        const tessellor::codecs::PictureSize size = tessellor::codecs::readPictureSize(file);
        return std::to_string(size.width) + "x" + std::to_string(size.height);
    };
    const double wholeJpeg = wholeReadSeconds(files[0]);
    const double reducedJpeg = reducedReadSeconds(files[0]);
    const double reducedLarge = reducedReadSeconds(files[1]);
    std::printf("\n## Preview window: a first picture at once\n\n");
    std::printf(
        "`tessellor_bench_preview_window` (bench/preview_window_bench.cpp): the real main window "
        "on the offscreen platform adds a JPEG of %s, a JPEG panorama of %s and a HEIC of %s "
        "(with its thumbnail, `heif-enc -t 320`), then clicks their rows in turn, %d rounds, "
        "first on the machine as it is (load average %.1f), then with a busy loop on each of its "
        "%ld cores; medians, in ms from the click. \"First picture\" is the first drawn: the "
        "HEIC's thumbnail, or the rows read so far where the first read is slow; \"whole "
        "picture\" the first drawn whole and as sharp as the preview shows it (a JPEG decoded at "
        "a smaller DCT scale); \"copy\" the copy kept between redraws. A 10 ms timer on the "
        "window's thread notes the longest wait.\n\n",
        sideText(files[0]).c_str(), sideText(files[1]).c_str(), sideText(files[2]).c_str(), rounds,
        quietLoad, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf(
        "| picture | machine | first picture | whole picture | copy | goal | met |\n"
        "|---|---|---|---|---|---|---|\n");
    const struct {
        int row;
        const char* name;
        const char* goal;
        bool (*met)(double first, double whole);
    } pictures[] = {
        {0, "24 MP JPEG", "whole picture ≤ 150", [](double, double whole) { return whole <= 150; }},
        {1, "151 MP JPEG panorama", "first picture ≤ 300",
         [](double first, double) { return first <= 300; }},
        {2, "12 MP HEIC", "thumbnail before the copy",
         [](double first, double whole) { return first < whole; }},
    };
    for (const auto& picture : pictures) {
        for (const auto& [machine, times] :
             {std::pair{"quiet", &quiet}, std::pair{"busy", &loaded}}) {
            const ClickTimes& row = (*times)[picture.row];
            const double first = median(row.first);
            const double whole = median(row.sharp);
            std::printf("| %s | %s | %.0f | %.0f | %.0f | %s | %s |\n", picture.name, machine,
                        first, whole, median(row.copy), picture.goal,
                        picture.met(first, whole) ? "yes" : "no");
        }
    }
    std::printf("\n| measure | ms | goal | met |\n|---|---|---|---|\n");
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
    row("longest wait of the 10 ms timer while clicking, cores busy",
        static_cast<double>(loadedGap), "—", 0);
    row("adding the three rows (the window's own part)", addSeconds * 1000, "—", 0);
    row("24 MP JPEG copy read as before the worker (every row decoded)", wholeJpeg * 1000, "—", 0);
    row("24 MP JPEG copy read as the worker reads it, alone", reducedJpeg * 1000, "—", 0);
    row("panorama copy read as the worker reads it, alone", reducedLarge * 1000, "—", 0);
    std::printf("\n");
    return errors.empty() ? 0 : 1;
}
