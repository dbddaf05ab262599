#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/app_info.h"
#include "app/main_window.h"
#include "app/tessellor_application.h"
#include "codecs/decode_support.h"
#include "platform/named_mutex.h"
#include "split/open_files.h"

namespace {

// Qt would abort with a long message about platform plugins; say plainly what is missing.
bool displayAvailable() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tessellor;
    if (!displayAvailable()) {
        std::fprintf(stderr,
                     "tessellor: no display available. Start it from a desktop session, or "
                     "under a virtual display: xvfb-run -a tessellor\n");
        return EXIT_FAILURE;
    }

    // A file-size limit makes a tile's write fail with its reason instead of killing.
    std::signal(SIGXFSZ, SIG_IGN);
    split::raiseOpenFileLimit();
    codecs::keepLargeBuffersOutOfTheHeap();
    const platform::NamedMutex runningCopy(app::kMutexName);
    app::TessellorApplication application(argc, argv);
    try {
        // The application object has taken its own options out of argc and argv.
        const std::unique_ptr<app::TAppForm> window = app::startMainWindow(argc, argv);
        return application.exec();
    } catch (const std::exception& error) {
        app::showErrorBox(error);
        return EXIT_FAILURE;
    }
}
