#include "dialogs/feedback_form.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/email_pattern.h"
#include "dialogs/opinion_panel.h"
#include "dialogs/picture_box.h"
#include "platform/app_texts.h"
#include "platform/busy_cursor.h"
#include "platform/message_box.h"
#include "platform/window_placement.h"
#include "service/post_form.h"

namespace tessellor::dialogs {

namespace {

constexpr QSize kClientSize(525, 326);
constexpr int kLabelMargin = 3;

QFont pixelFont(const QFont& base, int pixels, bool bold = false) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QFrame* makeStrip(QWidget* parent, const char* name, int height) {
    auto* strip = new QFrame(parent);
    strip->setObjectName(QLatin1String(name));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setFixedHeight(height);
    return strip;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QFont& font) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(font);
    label->setContentsMargins(kLabelMargin, kLabelMargin, kLabelMargin, kLabelMargin);
    return label;
}

std::vector<std::string> memoLines(const QPlainTextEdit& memo) {
    std::vector<std::string> lines;
    // Raw text keeps no-break spaces; paragraph and line separators end lines.
    QString text = memo.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines.push_back(line.toStdString());
    return lines;
}

}  // namespace

TFeedbackForm::TFeedbackForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_postForm(
          [](const std::string& url, const std::vector<std::string>& fields, int connectMs,
             int responseMs) { return service::PostForm(url, fields, connectMs, responseMs); }),
      m_beep(&platform::beep) {
    setObjectName(QStringLiteral("FeedbackForm"));
    setFont(pixelFont(QApplication::font(), 11));
    setFixedSize(kClientSize);
    createControls();
    FormCreate();

    platform::centreOnScreen(*this, parent);
}

TFeedbackForm::~TFeedbackForm() = default;

void TFeedbackForm::createControls() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    Panel3 = makeStrip(this, "Panel3", 46);
    auto* choices = new QHBoxLayout(Panel3);
    choices->setContentsMargins(0, 0, 0, 0);
    choices->setSpacing(0);
    const QFont choiceFont = pixelFont(font(), 16);
    const auto makeChoice = [&](const char* panelName, const char* imageName,
                                const QString& picture, PictureBox*& image) {
        auto* panel = new OpinionPanel(Panel3);
        panel->setObjectName(QLatin1String(panelName));
        panel->setFont(choiceFont);
        image = new PictureBox(picture, panel);
        image->setObjectName(QLatin1String(imageName));
        image->setGeometry(7, 7, 32, 32);
        panel->installEventFilter(this);
        image->installEventFilter(this);
        return panel;
    };
    Panel4 = makeChoice("Panel4", "Image1", QStringLiteral(":/dialogs/like.svg"), Image1);
    Panel5 = makeChoice("Panel5", "Image2", QStringLiteral(":/dialogs/dislike.svg"), Image2);
    Panel5->setFixedWidth(256);
    choices->addWidget(Panel4, 1);
    choices->addWidget(Panel5);
    column->addWidget(Panel3);

    Label1 = makeLabel(this, "Label1", pixelFont(font(), 16));
    column->addWidget(Label1);
    Label2 = makeLabel(this, "Label2", pixelFont(font(), 13, true));
    column->addWidget(Label2);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setFont(pixelFont(font(), 13));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TFeedbackForm::limitMemoLength);
    column->addWidget(Memo1, 1);

    Panel1 = makeStrip(this, "Panel1", 30);
    auto* addressRow = new QHBoxLayout(Panel1);
    addressRow->setContentsMargins(0, 0, kLabelMargin, 0);
    addressRow->setSpacing(0);
    Label3 = makeLabel(Panel1, "Label3", pixelFont(font(), 13));
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    addressRow->addWidget(Label3);
    Edit1 = new QLineEdit(Panel1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setFont(pixelFont(font(), 13));
    Edit1->setMaxLength(kMaxAddressLength);
    Edit1->installEventFilter(this);
    addressRow->addWidget(Edit1, 1);
    column->addWidget(Panel1);

    Panel2 = makeStrip(this, "Panel2", 39);
    auto* buttonRow = new QHBoxLayout(Panel2);
    buttonRow->setContentsMargins(kLabelMargin, kLabelMargin, kLabelMargin, kLabelMargin);
    buttonRow->addStretch(1);
    BitBtn1 = new QPushButton(Panel2);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setFont(pixelFont(font(), 16));
    BitBtn1->setFixedWidth(172);
    BitBtn1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    BitBtn1->setIcon(QIcon(QStringLiteral(":/dialogs/feedback.svg")));
    BitBtn1->setIconSize(QSize(24, 24));
    // Enter in the address box must not send: only a click or a key on the button does.
    BitBtn1->setAutoDefault(false);
    connect(BitBtn1, &QPushButton::clicked, this, &TFeedbackForm::BitBtn1Click);
    buttonRow->addWidget(BitBtn1);
    column->addWidget(Panel2);
}

void TFeedbackForm::FormCreate() {
    setWindowTitle(QString::fromStdString(platform::AppProduct()) + QStringLiteral(" feedback"));
    Label1->setText(QStringLiteral("We would really appreciate your feedback."));
    Label2->setText(QStringLiteral("What did you like or dislike?"));
    Label3->setText(QStringLiteral("Include my e-mail:"));
    BitBtn1->setText(QStringLiteral("Send"));
    Panel4->setCaption(QStringLiteral("I like it!"));
    Panel5->setCaption(QStringLiteral("I dislike it!"));
}

void TFeedbackForm::setPostForm(service::PostFunction post) {
    m_postForm = std::move(post);
}

void TFeedbackForm::setBeep(std::function<void()> beep) {
    m_beep = std::move(beep);
}

Opinion TFeedbackForm::opinion() const {
    if (Panel4->isSelected())
        return Opinion::Like;
    if (Panel5->isSelected())
        return Opinion::Dislike;
    return Opinion::None;
}

void TFeedbackForm::Image1MouseDown() {
    const bool wasSelected = Panel4->isSelected();
    Panel4->setSelected(!wasSelected);
    if (!wasSelected)
        Panel5->setSelected(false);
}

void TFeedbackForm::Image2MouseDown() {
    const bool wasSelected = Panel5->isSelected();
    Panel5->setSelected(!wasSelected);
    if (!wasSelected)
        Panel4->setSelected(false);
}

void TFeedbackForm::limitMemoLength() {
    const QString text = Memo1->toPlainText();
    if (text.size() <= kMaxTextLength)
        return;
    QTextCursor cursor(Memo1->document());
    cursor.setPosition(kMaxTextLength);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TFeedbackForm::BitBtn1Click() {
    const std::string memoText = feedbackMemoText(memoLines(*Memo1));
    if (memoText.empty()) {
        Memo1->setFocus();
        m_beep();
        return;
    }
    const std::string address = trimControls(Edit1->text().toStdString());
    if (!address.empty() && !isValidEmailAddress(address)) {
        Edit1->setFocus();
        platform::showMessage("Failure", "Invalid e-mail address!", platform::MessageIcon::Error);
        return;
    }

    bool delivered = false;
    try {
        const std::vector<std::string> fields =
            feedbackFields(platform::AppTitle(), platform::AppVersion(),
                           composeFeedbackText(opinion(), memoText), address);
        std::string reply;
        {
            const platform::BusyCursor busy;
            try {
                reply = service::postWithFallback(service::feedbackServiceAddress(), fields,
                                                  kTimeoutMs, kTimeoutMs, m_postForm, {});
            } catch (const std::exception&) {
                // Both attempts failed: an empty reply, reported below as not delivered.
            }
        }
        delivered = isFeedbackDelivered(reply);
    } catch (const std::exception&) {
        delivered = false;
    }

    if (delivered) {
        platform::showMessage("Success", "Your feedback is received.\r\rThank you!",
                              platform::MessageIcon::Information);
        accept();
    } else {
        platform::showMessage("Failure",
                              "Something went wrong. Your feedback could not be delivered.\r\r"
                              "Please try again later.",
                              platform::MessageIcon::Error);
    }
}

bool TFeedbackForm::eventFilter(QObject* watched, QEvent* event) {
    // A double click's second press toggles again, as every press does.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool like = watched == Panel4 || watched == Image1;
        const bool dislike = watched == Panel5 || watched == Image2;
        if (like || dislike) {
            if (mouse->button() == Qt::LeftButton) {
                if (like)
                    Image1MouseDown();
                else
                    Image2MouseDown();
            }
            return true;
        }
    }
    if (watched == Edit1 && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFeedbackForm::keyPressEvent(QKeyEvent* event) {
    // Return presses the focused button, as on other desktops; the buttons are not the
    // dialog's default, so Return in the address field sends nothing.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier) {
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget())) {
            button->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

}  // namespace tessellor::dialogs
