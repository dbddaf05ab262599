/*
 * Lets unfinished or out-of-range text stand in a number box while it is typed, and settles it
 * later. validate keeps such text editable, and fixup turns it into a number within the range.
 * readValue stores that number, and runs when the focus leaves.
 */
#include "app/spin_edit.h"

#include <algorithm>

namespace tessellor::app {

namespace {

bool isDigits(const QString& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

}  // namespace

SpinEdit::SpinEdit(int minimum, int maximum, int value, QWidget* parent) : QSpinBox(parent) {
    setRange(minimum, maximum);
    setValue(value);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

QValidator::State SpinEdit::validate(QString& input, int& pos) const {
    const QValidator::State state = QSpinBox::validate(input, pos);
    // Let a number past the range (or an empty box) be typed; it is settled on leaving.
    if (state == QValidator::Invalid && (input.isEmpty() || isDigits(input.trimmed()))) {
        return QValidator::Intermediate;
    }
    return state;
}

void SpinEdit::fixup(QString& input) const {
    bool ok = false;
    // Read as 64 bits so that 3000000000, too large for an int, is still a number and is clamped
    // to the maximum.
    const qlonglong number = input.trimmed().toLongLong(&ok);
    if (!ok) {
        input = QString::number(minimum());
        return;
    }
    input = QString::number(std::clamp<qlonglong>(number, minimum(), maximum()));
}

// Use this instead of value() when typed text may not be settled yet.
int SpinEdit::readValue() {
    QString text = cleanText();
    fixup(text);
    setValue(text.toInt());
    return value();
}

void SpinEdit::focusOutEvent(QFocusEvent* event) {
    readValue();
    QSpinBox::focusOutEvent(event);
}

}  // namespace tessellor::app
