#pragma once

#include <QDialog>
#include <functional>

#include "dialogs/feedback_composer.h"
#include "service/service_exchange.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tessellor::dialogs {

class OpinionPanel;
class PictureBox;

// The feedback window: an opinion, a text and an optional e-mail address, sent to the
// maker's service. Create it, show it modally and let it go out of scope:
// `TFeedbackForm form(this); form.exec();`
class TFeedbackForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int kTimeoutMs = 3000;
    static constexpr int kMaxTextLength = 10000;
    static constexpr int kMaxAddressLength = 100;

    explicit TFeedbackForm(QWidget* parent = nullptr);
    ~TFeedbackForm() override;

    QFrame* Panel3 = nullptr;
    OpinionPanel* Panel4 = nullptr;
    PictureBox* Image1 = nullptr;
    OpinionPanel* Panel5 = nullptr;
    PictureBox* Image2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QFrame* Panel2 = nullptr;
    QPushButton* BitBtn1 = nullptr;

    // The single attempt at one url; PostForm unless replaced (tests answer without network).
    void setPostForm(service::PostFunction post);
    // The refusal sound; the system beep unless replaced.
    void setBeep(std::function<void()> beep);

    Opinion opinion() const;

public slots:
    void BitBtn1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createControls();
    void FormCreate();
    void Image1MouseDown();
    void Image2MouseDown();
    void limitMemoLength();

    service::PostFunction m_postForm;
    std::function<void()> m_beep;
};

}  // namespace tessellor::dialogs
