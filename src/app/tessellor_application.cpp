#include "app/tessellor_application.h"

#include <QIcon>
#include <exception>

#include "app/app_info.h"
#include "platform/message_box.h"

namespace tessellor::app {

TessellorApplication::TessellorApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QString::fromLatin1(kApplicationTitle));
    setOrganizationName(QStringLiteral("QUORBEL"));
    // Lets the desktop match the window to its launcher entry and icon.
    setDesktopFileName(QStringLiteral("com.quorbel.Tessellor"));
    // Every window shows the program's icon, the update popup's picture included.
    setWindowIcon(QIcon(QStringLiteral(":/icons/tessellor.svg")));
    setQuitOnLastWindowClosed(true);
}

bool TessellorApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        showErrorBox(error);
    }
    return false;
}

void showErrorBox(const std::exception& error) {
    platform::showMessage(kApplicationTitle, error.what(), platform::MessageIcon::Error);
}

}  // namespace tessellor::app
