/*
 * Puts messages and questions to the user, either through an installed hook or in a Qt box. Each
 * of these functions first looks at its hook, kept in a function-local static, and builds a
 * QMessageBox only when that is empty. The two plain message functions share one hook; the other
 * kinds have their own, so replacing one kind leaves the rest on screen. The modal functions block
 * in exec(), while the modeless one returns after show() and reports through a callback.
 */
#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <utility>

namespace tessellor::platform {

namespace {

MessageBoxHook& hook() {
    static MessageBoxHook instance;
    return instance;
}

ActionMessageBoxHook& actionHook() {
    static ActionMessageBoxHook instance;
    return instance;
}

ButtonMessageBoxHook& buttonHook() {
    static ButtonMessageBoxHook instance;
    return instance;
}

QuestionHook& questionHook() {
    static QuestionHook instance;
    return instance;
}

// Error leaves the switch and shares the final return, so a value outside the enumeration is also
// shown as critical.
QMessageBox::Icon boxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            break;
    }
    return QMessageBox::Critical;
}

// Texts hold names from outside, so they are never read as markup; CR is a line break.
void setPlainText(QMessageBox& box, const std::string& text) {
    QString display = QString::fromStdString(text);
    // The pair goes first; otherwise "a\r\nb" would end up with two line breaks.
    display.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    display.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box.setTextFormat(Qt::PlainText);
    box.setText(display);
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
    // The constructor gets an empty text, so that the real one arrives only through setPlainText,
    // after the format is fixed.
    QMessageBox box(boxIcon(icon), QString::fromStdString(caption), QString(), QMessageBox::Ok,
                    QApplication::activeWindow());
    setPlainText(box, text);
    box.exec();
}

void showModelessMessage(const std::string& caption, const std::string& text, MessageIcon icon,
                         QWidget* owner, std::function<void()> closed) {
    if (hook()) {
        hook()(caption, text, icon);
        // With a hook, `closed` runs before this function returns, so a caller must be ready for
        // it during the call.
        if (closed)
            closed();
        return;
    }
    // On the heap, as the box outlives this call. It is deleted once finished, with its owner, or
    // when the program quits.
    auto* box = new QMessageBox(boxIcon(icon), QString::fromStdString(caption), QString(),
                                QMessageBox::Ok, owner);
    setPlainText(*box, text);
    box->setWindowModality(Qt::NonModal);
    // Closing the main window still ends the program while this box is open.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    // However the box goes (closed, or taken down with its owner), whoever waits for it is told.
    QObject::connect(box, &QObject::destroyed, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    // Deletion is deferred because the box is still emitting its own signal at this point.
    QObject::connect(box, &QDialog::finished, box, &QObject::deleteLater);
    // Without this, a box without an owner that is still open at quit would not be destroyed, and
    // `closed` would not run.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, box, &QObject::deleteLater);
    box->show();
}

void setActionMessageBoxHook(ActionMessageBoxHook value) {
    actionHook() = std::move(value);
}

bool showMessageWithAction(const std::string& caption, const std::string& text, MessageIcon icon,
                           const std::string& action) {
    if (actionHook())
        return actionHook()(caption, text, icon, action);
    QMessageBox box(boxIcon(icon), QString::fromStdString(caption), QString(), QMessageBox::Ok,
                    QApplication::activeWindow());
    setPlainText(box, text);
    QPushButton* chosen = box.addButton(QString::fromStdString(action), QMessageBox::ActionRole);
    // Enter then presses OK and does not start the action by accident.
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    // Compared by pointer, since exec() gives no meaningful standard value for a custom button.
    return box.clickedButton() == chosen;
}

void setButtonMessageBoxHook(ButtonMessageBoxHook value) {
    buttonHook() = std::move(value);
}

std::size_t chooseMessageButton(const std::string& caption, const std::string& text,
                                MessageIcon icon, const std::vector<std::string>& buttons,
                                std::size_t defaultButton) {
    if (buttonHook())
        return buttonHook()(caption, text, icon, buttons, defaultButton);
    QMessageBox box(boxIcon(icon), QString::fromStdString(caption), QString(),
                    QMessageBox::NoButton, QApplication::activeWindow());
    setPlainText(box, text);
    // Kept in the caller's order, so that a position here is the index to return.
    std::vector<QPushButton*> shown;
    for (const std::string& button : buttons)
        shown.push_back(box.addButton(QString::fromStdString(button), QMessageBox::AcceptRole));
    // An index past the end sets neither a default nor an escape button; this also covers an empty
    // list.
    if (defaultButton < shown.size()) {
        box.setDefaultButton(shown[defaultButton]);
        box.setEscapeButton(shown[defaultButton]);
    }
    box.exec();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (box.clickedButton() == shown[i])
            return i;
    }
    // If the box went away without any of these buttons being clicked, that counts as the default
    // choice.
    return defaultButton;
}

void setQuestionHook(QuestionHook value) {
    questionHook() = std::move(value);
}

bool askYesNo(const std::string& caption, const std::string& text) {
    if (questionHook())
        return questionHook()(caption, text);
    QMessageBox box(QMessageBox::Question, QString::fromStdString(caption), QString(),
                    QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    setPlainText(box, text);
    // With No as both default and escape button, an absent-minded Enter or Escape answers false.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void beep() {
    QApplication::beep();
}

}  // namespace tessellor::platform
