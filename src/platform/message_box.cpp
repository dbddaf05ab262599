#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <utility>

namespace tessellor::platform {

namespace {
MessageBoxHook& hook() {
    static MessageBoxHook instance;
    return instance;
}
}  // namespace

void setMessageBoxHook(MessageBoxHook value) {
    hook() = std::move(value);
}

void showMessage(const std::string& caption, const std::string& text, MessageIcon icon) {
    if (hook()) {
        hook()(caption, text, icon);
        return;
    }
    QString display = QString::fromStdString(text);
    display.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    display.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(icon == MessageIcon::Information ? QMessageBox::Information
                    : icon == MessageIcon::Warning   ? QMessageBox::Warning
                                                     : QMessageBox::Critical,
                    QString::fromStdString(caption), display, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void beep() {
    QApplication::beep();
}

}  // namespace tessellor::platform
