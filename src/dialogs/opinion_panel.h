#pragma once

#include <QFrame>
#include <QString>

namespace tessellor::dialogs {

// One of the feedback window's two opinion choices: a bevelled panel with a centred caption,
// raised in the button colour when neutral, lowered in the highlight colour when selected.
// It sets its own colours, so a style cannot restyle more than its border.
class OpinionPanel : public QFrame {
    Q_OBJECT

public:
    explicit OpinionPanel(QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    const QString& caption() const { return m_caption; }

    void setSelected(bool selected);
    // Read from the panel's colour, as the look is the state.
    bool isSelected() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
};

}  // namespace tessellor::dialogs
