// Not a test: a deliberate data race between one of our threads and a Qt timer callback, run by
// `make tsan-canary`. ThreadSanitizer must report it under tests/tsan-suppressions.txt; if it
// does not, the suppressions hide races in our own code too.

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <thread>

namespace {

int shared = 0;  // written and read with no synchronisation, on purpose

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::thread writer([] { shared = 42; });
    int seen = -1;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &application, [&] {
        seen = shared;
        QCoreApplication::quit();
    });
    timer.start(100);
    const int status = QCoreApplication::exec();
    writer.join();
    std::printf("read %d\n", seen);
    return status;
}
