#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <string>

namespace tessellor::app {

// A path as the system's bytes, decoded for showing only: bytes that are not UTF-8 show as
// U+FFFD.
QString displayPath(const std::string& path);

// The local path of a file URL as the system's bytes. The percent-encoded path is decoded
// straight into bytes, since a name that is not UTF-8 would not survive a trip through text.
std::string localPathBytes(const QUrl& url);

}  // namespace tessellor::app
