#include "platform/shell.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <utility>

namespace tessellor::platform {

namespace {

ShellHook& hook() {
    static ShellHook instance;
    return instance;
}

bool showWithFileManagerService(const QString& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

void setShellHook(ShellHook value) {
    hook() = std::move(value);
}

bool isWebAddress(const std::string& address) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void openWebAddress(const std::string& address) {
    if (!isWebAddress(address))
        return;
    if (hook()) {
        hook()(ShellAction::OpenWebAddress, address);
        return;
    }
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
}

void showFileInFileManager(const std::string& path) {
    if (hook()) {
        hook()(ShellAction::ShowFileInFileManager, path);
        return;
    }
    const QString file = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
    if (showWithFileManagerService(file))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}

void openFileInDefaultViewer(const std::string& path) {
    if (hook()) {
        hook()(ShellAction::OpenFileInDefaultViewer, path);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace tessellor::platform
