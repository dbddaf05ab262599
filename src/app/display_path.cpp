#include "app/display_path.h"

namespace tessellor::app {

QString displayPath(const std::string& path) {
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

std::string localPathBytes(const QUrl& url) {
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // Another machine's file stays on that machine, as QUrl::toLocalFile leaves it.
    const QString host = url.host(QUrl::FullyEncoded);
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        path.prepend("//" + host.toLatin1());
    return path.toStdString();
}

}  // namespace tessellor::app
