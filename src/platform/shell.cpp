/*
 * Hands web addresses, files and folders to the desktop through Qt. A process-wide hook, when
 * filled, takes the request instead, so no browser, viewer or file manager starts. Local paths are
 * made absolute and turned into file addresses before they reach the desktop, while web addresses
 * must first pass a check of scheme and host.
 */
#include "platform/shell.h"

#include "platform/message_box.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tessellor::platform {

namespace {

ShellHook& hook() {
    static ShellHook instance;
    return instance;
}

// A file's address from the bytes of its path, so that a name that is not UTF-8 still names it.
QUrl fileAddress(const std::filesystem::path& absolute) {
    const QByteArray bytes = QByteArray::fromStdString(absolute.string());
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"));
}

std::filesystem::path absolutePath(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // When no absolute form can be had, the path goes on as given instead of raising an exception.
    return error ? std::filesystem::path(path) : absolute;
}

bool showWithFileManagerService(const QUrl& file) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // Blocks the calling thread for at most three seconds. An error reply or a timeout counts as
    // failure, and the caller then opens the folder instead.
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

bool openWebAddress(const std::string& address) {
    // Checked ahead of the hook, so a recorder does not see addresses that would be refused.
    if (!isWebAddress(address))
        return false;
    if (hook())
        return hook()(ShellAction::OpenWebAddress, address);
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
}

void openWebAddressOrSay(const std::string& address, const std::string& what) {
    if (openWebAddress(address))
        return;
    showMessage("Warning",
                "No program on this system opens web addresses. " + what + " is at:\r\r" + address,
                MessageIcon::Warning);
}

void showFileInFileManager(const std::string& path) {
    if (hook()) {
        hook()(ShellAction::ShowFileInFileManager, path);
        return;
    }
    const std::filesystem::path file = absolutePath(path);
    if (showWithFileManagerService(fileAddress(file)))
        return;
    QDesktopServices::openUrl(fileAddress(file.parent_path()));
}

bool openFileInDefaultViewer(const std::string& path) {
    if (hook())
        return hook()(ShellAction::OpenFileInDefaultViewer, path);
    return QDesktopServices::openUrl(fileAddress(absolutePath(path)));
}

}  // namespace tessellor::platform
