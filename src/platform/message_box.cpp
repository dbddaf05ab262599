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
    // Texts carry file names and a server's words: tags and links in them are shown as
    // written, never rendered or followed.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void showMessageWithoutOwner(const std::string& caption, const std::string& text, MessageIcon icon,
                             std::function<void()> closed) {
    if (hook()) {
        hook()(caption, text, icon);
        if (closed)
            closed();
        return;
    }
    QString display = QString::fromStdString(text);
    display.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    display.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    auto* box = new QMessageBox(icon == MessageIcon::Information ? QMessageBox::Information
                                : icon == MessageIcon::Warning   ? QMessageBox::Warning
                                                                 : QMessageBox::Critical,
                                QString::fromStdString(caption), display, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    // Closing the main window still ends the program while this box is open.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    QObject::connect(box, &QDialog::finished, box, [box, closed = std::move(closed)] {
        box->deleteLater();
        if (closed)
            closed();
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, box, &QObject::deleteLater);
    box->show();
}

void beep() {
    QApplication::beep();
}

}  // namespace tessellor::platform
