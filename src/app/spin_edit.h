#pragma once

#include <QSpinBox>

namespace tessellor::app {

// A whole-number box: text that is no number counts as the minimum, and a value typed past
// the range is pulled back into it when the box loses the focus.
class SpinEdit : public QSpinBox {
    Q_OBJECT

public:
    SpinEdit(int minimum, int maximum, int value, QWidget* parent = nullptr);

    // The value the text stands for now, settled into the range.
    int readValue();

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace tessellor::app
