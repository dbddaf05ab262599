/*
 * Operates the feedback form as a user would, with presses, typed text and keys, and checks what
 * it posts, which message it shows and whether it closes. Most tests replace the form's post
 * function with a scripted one that records each attempt; the last two pass the real one on to
 * servers on this machine. Message boxes arrive through a process-wide hook, and beeps are counted
 * instead of sounded. All records live in the fixture and are emptied by init, which the scripted
 * answers depend on, since the number of recorded posts selects the next answer.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "dialogs/feedback_form.h"
#include "dialogs/opinion_panel.h"
#include "dialogs/picture_box.h"
#include "loopback_server.h"
#include "loopback_servers.h"
#include "platform/app_texts.h"
#include "platform/message_box.h"
#include "service/post_form.h"
#include "service/service_exchange.h"

using tessellor::dialogs::OpinionPanel;
using tessellor::dialogs::TFeedbackForm;
namespace platform = tessellor::platform;
namespace service = tessellor::service;

namespace {

// cursorRestored is noted at the moment the message is requested, since the state after the click
// would not tell whether the busy cursor was still up behind the message.
struct Message {
    QString caption;
    QString text;
    platform::MessageIcon icon;
    bool cursorRestored;
};

// One attempt to post, with the busy cursor's state noted while the attempt is running.
struct Post {
    QString url;
    QStringList fields;
    int connectMs;
    int responseMs;
    bool busyCursor;
};

// The data rows hold QStringList, and two of those can be compared directly with a useful failure
// text.
QStringList toStringList(const std::vector<std::string>& values) {
    QStringList list;
    for (const std::string& value : values)
        list << QString::fromStdString(value);
    return list;
}

bool busyCursorShown() {
    // Qt returns null when no override cursor is set, so the pointer is tested before its shape.
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::BusyCursor;
}

const QString kFeedbackUrlTail = QString::fromStdString(service::feedbackServiceAddress());

}  // namespace

class FeedbackFormTest : public QObject {
    Q_OBJECT

private:
    // Filled by the message box hook in the order in which the messages are requested.
    std::vector<Message> m_messages;
    // One entry per attempt, including those that fail. Its size also tells the scripted post
    // function which answer is next.
    std::vector<Post> m_posts;
    int m_beeps = 0;

    // Answers the attempts in turn: "!text" throws text, anything else is the reply.
    void script(TFeedbackForm& form, const QStringList& answers) {
        form.setBeep([this] { ++m_beeps; });
        // The form keeps this function after script() has returned, so answers is captured by
        // value. The fixture outlives the form, which is a local variable of the test.
        form.setPostForm([this, answers](const std::string& url,
                                         const std::vector<std::string>& fields, int connectMs,
                                         int responseMs) -> std::string {
            // Read before the new entry is added, so the first attempt has number 0 and gets the
            // first answer.
            const auto attempt = static_cast<qsizetype>(m_posts.size());
            // Recorded before anything can throw, so that a refused attempt is counted too.
            m_posts.push_back({QString::fromStdString(url), toStringList(fields), connectMs,
                               responseMs, busyCursorShown()});
            // An attempt beyond the script fails like a broken connection instead of reading past
            // the list. The extra entry in m_posts then gives it away in the count.
            if (attempt >= answers.size())
                throw tessellor::base::Error("no more answers");
            const QString answer = answers.at(attempt);
            // The mark itself is cut off, so "!refused" throws the text "refused".
            if (answer.startsWith(QLatin1Char('!')))
                throw tessellor::base::Error(answer.mid(1).toStdString());
            return answer.toStdString();
        });
    }

    // Presses a control given by object name, optionally followed by ":right" or ":double".
    // "Panel5:double" presses Panel5 twice, the second time as a double click. When the name is
    // not found, the failed check leaves this helper but not the test that called it.
    static void press(TFeedbackForm& form, const QString& what) {
        const QString name = what.section(QLatin1Char(':'), 0, 0);
        const Qt::MouseButton button =
            what.endsWith(QLatin1String(":right")) ? Qt::RightButton : Qt::LeftButton;
        QWidget* target = form.findChild<QWidget*>(name);
        QVERIFY2(target, qPrintable(name));
        // The point has to lie inside the smallest target, the 32 by 32 pictures.
        QTest::mousePress(target, button, {}, QPoint(12, 12));
        QTest::mouseRelease(target, button, {}, QPoint(12, 12));
        if (what.endsWith(QLatin1String(":double"))) {
            // The second press of a double click arrives as a double-click event.
            QTest::mouseDClick(target, button, {}, QPoint(12, 12));
            QTest::mouseRelease(target, button, {}, QPoint(12, 12));
        }
    }

private slots:
    void initTestCase() {
        platform::setAppTexts({"QUORBEL", "Tessellor", "QUORBEL - Tessellor", "1.4"});
        // Asks for the override cursor while the form is still waiting for its message, which is
        // the moment that matters to the user.
        platform::setMessageBoxHook([this](const std::string& caption, const std::string& text,
                                           platform::MessageIcon icon) {
            m_messages.push_back({QString::fromStdString(caption), QString::fromStdString(text),
                                  icon, QGuiApplication::overrideCursor() == nullptr});
        });
    }

    // The hook holds a pointer to this fixture, so it is taken out before the fixture is
    // destroyed.
    void cleanupTestCase() { platform::setMessageBoxHook({}); }

    void init() {
        m_messages.clear();
        m_posts.clear();
        m_beeps = 0;
    }

    void controlsAndTexts() {
        TFeedbackForm form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Tessellor feedback"));
        QCOMPARE(form.size(), QSize(525, 326));
        QCOMPARE(form.minimumSize(), form.maximumSize());

        // A lambda that returns a value cannot use QVERIFY, so a label that is not there yields a
        // text which fails the comparison and explains why.
        const auto label = [&](const char* name) {
            auto* widget = form.findChild<QLabel*>(QLatin1String(name));
            return widget ? widget->text() : QStringLiteral("<missing>");
        };
        QCOMPARE(label("Label1"), QStringLiteral("We would really appreciate your feedback."));
        QCOMPARE(label("Label2"), QStringLiteral("What did you like or dislike?"));
        QCOMPARE(label("Label3"), QStringLiteral("Include my e-mail:"));
        auto* like = form.findChild<OpinionPanel*>(QStringLiteral("Panel4"));
        auto* dislike = form.findChild<OpinionPanel*>(QStringLiteral("Panel5"));
        QVERIFY(like && dislike);
        QCOMPARE(like->caption(), QStringLiteral("I like it!"));
        QCOMPARE(dislike->caption(), QStringLiteral("I dislike it!"));
        auto* send = form.findChild<QPushButton*>(QStringLiteral("BitBtn1"));
        QVERIFY(send);
        QCOMPARE(send->text(), QStringLiteral("Send"));
        QVERIFY(!send->icon().isNull());
        QCOMPARE(send->width(), 172);
        // In a dialog an auto-default button can be pressed by Return from another control. Turned
        // off, Return in Edit1 does not send, as a later test checks.
        QVERIFY(!send->autoDefault());

        for (const char* name : {"Panel1", "Panel2", "Panel3", "Memo1", "Edit1"})
            QVERIFY2(form.findChild<QWidget*>(QLatin1String(name)), name);
        for (const char* name : {"Image1", "Image2"}) {
            auto* picture = form.findChild<tessellor::dialogs::PictureBox*>(QLatin1String(name));
            QVERIFY2(picture && picture->hasPicture(), name);
            QCOMPARE(picture->size(), QSize(32, 32));
        }
        QCOMPARE(form.Panel3->height(), 46);
        QCOMPARE(form.Panel1->height(), 30);
        QCOMPARE(form.Panel2->height(), 39);
        QCOMPARE(form.Panel5->width(), 256);
        // A limit in the field itself, so a longer address is cut while it is being entered.
        QCOMPARE(form.Edit1->maxLength(), 100);
        QCOMPARE(form.Label1->font().pixelSize(), 16);
        QCOMPARE(form.Label2->font().pixelSize(), 13);
        QVERIFY(form.Label2->font().bold());
        QCOMPARE(form.Memo1->font().pixelSize(), 13);
        QCOMPARE(form.Panel4->font().pixelSize(), 16);
        QCOMPARE(form.font().pixelSize(), 11);

        // Both choices start neutral.
        QVERIFY(!like->isSelected());
        QVERIFY(!dislike->isSelected());
        QCOMPARE(form.opinion(), tessellor::dialogs::Opinion::None);
    }

    void opinionToggle_data() {
        QTest::addColumn<QStringList>("presses");
        QTest::addColumn<bool>("like");
        QTest::addColumn<bool>("dislike");
        QTest::newRow("like") << QStringList{"Panel4"} << true << false;
        QTest::newRow("like twice clears") << QStringList{"Panel4", "Panel4"} << false << false;
        QTest::newRow("like then dislike") << QStringList{"Panel4", "Panel5"} << false << true;
        // Image1 goes with Panel4 and Image2 with Panel5. The first press selects dislike, and the
        // second selects like and clears dislike.
        QTest::newRow("pictures act as their panels")
            << QStringList{"Image2", "Image1"} << true << false;
        QTest::newRow("picture then its panel clears")
            << QStringList{"Image2", "Panel5"} << false << false;
        QTest::newRow("a double click toggles twice")
            << QStringList{"Panel5:double"} << false << false;
        // Panel4 selects like, the first press on Image2 switches to dislike, and the double-click
        // event clears it again, so nothing is left selected.
        QTest::newRow("a double click after a press")
            << QStringList{"Panel4", "Image2:double"} << false << false;
        // Only the press on Panel5 counts; the right-button presses before and after it neither
        // select nor clear.
        QTest::newRow("right button changes nothing")
            << QStringList{"Panel4:right", "Panel5", "Image1:right"} << false << true;
    }

    void opinionToggle() {
        QFETCH(QStringList, presses);
        QFETCH(bool, like);
        QFETCH(bool, dislike);
        TFeedbackForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        for (const QString& what : presses)
            press(form, what);
        QCOMPARE(form.Panel4->isSelected(), like);
        QCOMPARE(form.Panel5->isSelected(), dislike);

        // The look is the state: highlight colours and a lowered bevel when selected.
        const QPalette application = QApplication::palette();
        for (OpinionPanel* panel : {form.Panel4, form.Panel5}) {
            const bool selected = panel == form.Panel4 ? like : dislike;
            QCOMPARE(panel->palette().color(QPalette::Window),
                     application.color(selected ? QPalette::Highlight : QPalette::Button));
            QCOMPARE(
                panel->palette().color(QPalette::WindowText),
                application.color(selected ? QPalette::HighlightedText : QPalette::WindowText));
            // The bevel differs as well as the colours, so the choice can be told even where the
            // highlight is hard to see.
            QCOMPARE(panel->frameShadow(), selected ? QFrame::Sunken : QFrame::Raised);
        }
    }

    // An empty answers list means that no post is expected. The schemes column gives the attempts
    // in order, and an empty focus column means that the focus is not checked.
    void send_data() {
        QTest::addColumn<QStringList>("presses");
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("beeps");
        QTest::addColumn<QString>("caption");  // empty: no message
        QTest::addColumn<QStringList>("schemes");
        QTest::addColumn<QStringList>("fields");  // empty: nothing sent
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("closed");

        const QString success = QStringLiteral("Success");
        const QString failure = QStringLiteral("Failure");
        // The three fields every post begins with. They match the texts set in initTestCase.
        const QStringList head{"cmd=feedback", "appname=QUORBEL - Tessellor", "version=1.4"};
        const QStringList https{"https"};
        const QStringList both{"https", "http"};

        // The chosen opinion does not make up for missing text: the memo is blank once trimmed, so
        // the form beeps, puts the focus back into the memo and sends nothing.
        QTest::newRow("blank text with an opinion beeps")
            << QStringList{"Panel4"} << " \n  \n\t"
            << "" << QStringList{} << 1 << QString() << QStringList{} << QStringList{} << "Memo1"
            << false;
        QTest::newRow("dislike, two words, no address")
            << QStringList{"Panel5"} << "Too slow"
            << "" << QStringList{"OK"} << 0 << success << https
            << (head + QStringList{"feedback=I dislike it!\rToo slow"}) << "" << true;
        // The memo's lines are "", " Nice", "work " and "". Joined with CR LF and trimmed at both
        // ends they give "Nice\r\nwork". No opinion was pressed, so nothing stands in front.
        QTest::newRow("lines joined, address trimmed and sent")
            << QStringList{} << "\n Nice\nwork \n"
            << "  me@example.com \t" << QStringList{"OK\r\n"} << 0 << success << https
            << (head + QStringList{"feedback=Nice\r\nwork", "email=me@example.com"}) << "" << true;
        // The address is checked before anything is posted, so there are no attempts, and the
        // focus moves to the field to be corrected.
        QTest::newRow("invalid address") << QStringList{"Panel4"} << "text"
                                         << "me@example" << QStringList{} << 0 << failure
                                         << QStringList{} << QStringList{} << "Edit1" << false;
        QTest::newRow("space inside the address")
            << QStringList{} << "text"
            << "me@exa mple.com" << QStringList{} << 0 << failure << QStringList{} << QStringList{}
            << "Edit1" << false;
        // The form goes on to http only when the https attempt throws. A reply that arrives but is
        // not OK ends the matter, so there is one attempt and not two.
        QTest::newRow("a reply other than OK on https is final")
            << QStringList{} << "x"
            << "" << QStringList{"ok"} << 0 << failure << https
            << (head + QStringList{"feedback=x"}) << "" << false;
        // The exception from https is not shown to the user, because the http attempt succeeds
        // with the same fields.
        QTest::newRow("https fails, http delivers")
            << QStringList{"Panel4"} << "Great"
            << "" << QStringList{"!refused", "OK"} << 0 << success << both
            << (head + QStringList{"feedback=I like it!\rGreat"}) << "" << true;
        // Two failed attempts still lead to a single message.
        QTest::newRow("both attempts fail")
            << QStringList{} << "x"
            << "" << QStringList{"!refused", "!timed out"} << 0 << failure << both
            << (head + QStringList{"feedback=x"}) << "" << false;
        QTest::newRow("OK with a full stop") << QStringList{} << "x"
                                             << "" << QStringList{"OK."} << 0 << failure << https
                                             << (head + QStringList{"feedback=x"}) << "" << false;
        QTest::newRow("OK among spaces") << QStringList{} << "x"
                                         << "" << QStringList{"  OK  "} << 0 << success << https
                                         << (head + QStringList{"feedback=x"}) << "" << true;
        // An empty reply is a reply, so it counts as a refusal and not as a broken connection, and
        // http is not tried.
        QTest::newRow("empty reply") << QStringList{} << "x"
                                     << "" << QStringList{""} << 0 << failure << https
                                     << (head + QStringList{"feedback=x"}) << "" << false;
    }

    void send() {
        QFETCH(QStringList, presses);
        QFETCH(QString, memo);
        QFETCH(QString, address);
        QFETCH(QStringList, answers);
        QFETCH(int, beeps);
        QFETCH(QString, caption);
        QFETCH(QStringList, schemes);
        QFETCH(QStringList, fields);
        QFETCH(QString, focus);
        QFETCH(bool, closed);

        TFeedbackForm form;
        script(form, answers);
        form.show();
        // The focus checks below need an active window.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        for (const QString& what : presses)
            press(form, what);
        form.Memo1->setPlainText(memo);
        form.Edit1->setText(address);
        // The focus starts on the button, so finding it in Memo1 or Edit1 later proves that the
        // form moved it.
        form.BitBtn1->setFocus();
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

        QCOMPARE(m_beeps, beeps);
        QCOMPARE(static_cast<qsizetype>(m_posts.size()), schemes.size());
        // Both attempts must carry the same fields and limits; only the scheme differs. The count
        // was compared just before, so the index stays within m_posts.
        for (qsizetype i = 0; i < schemes.size(); ++i) {
            const Post& post = m_posts[static_cast<std::size_t>(i)];
            QCOMPARE(post.url, schemes.at(i) + QStringLiteral("://") + kFeedbackUrlTail);
            QCOMPARE(post.fields, fields);
            QCOMPARE(post.connectMs, 3000);
            QCOMPARE(post.responseMs, 3000);
            // Noted inside the post function, so the busy cursor was up during each attempt and
            // not merely at some point.
            QVERIFY(post.busyCursor);
        }
        // The override cursor applies to the whole application, so it must be gone on every path,
        // including those where an attempt threw.
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);

        if (caption.isEmpty()) {
            QVERIFY(m_messages.empty());
        } else {
            QCOMPARE(m_messages.size(), std::size_t(1));
            const Message& message = m_messages.front();
            QCOMPARE(message.caption, caption);
            // The busy cursor has to go before the message opens, or it would stay up while the
            // user is meant to press a button.
            QVERIFY(message.cursorRestored);
            if (caption == QLatin1String("Success")) {
                QCOMPARE(message.text, QStringLiteral("Your feedback is received.\r\rThank you!"));
                QCOMPARE(message.icon, platform::MessageIcon::Information);
            } else {
                // Both failures share a caption. When nothing was sent the address was at fault,
                // otherwise the delivery was.
                QCOMPARE(message.text,
                         schemes.isEmpty()
                             ? QStringLiteral("Invalid e-mail address!")
                             : QStringLiteral("Something went wrong. Your feedback could not be "
                                              "delivered.\r\rPlease try again later."));
                QCOMPARE(message.icon, platform::MessageIcon::Error);
            }
        }

        // The window closes after a delivery and stays open in all other cases, so the user can
        // correct the input or try again.
        QCOMPARE(form.isVisible(), !closed);
        // The result is looked at only for a closed form, since an open one has not finished yet.
        if (closed)
            QCOMPARE(form.result(), int(QDialog::Accepted));
        if (!focus.isEmpty())
            QCOMPARE(QApplication::focusWidget(), form.findChild<QWidget*>(focus));
        if (!closed) {
            // A failed send keeps everything as the user left it.
            QCOMPARE(form.Memo1->toPlainText(), memo);
            QCOMPARE(form.Edit1->text(), address);
        }
    }

    void escapeCloses_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("memo") << "Memo1";
        QTest::newRow("address") << "Edit1";
        QTest::newRow("send button") << "BitBtn1";
    }

    void escapeCloses() {
        QFETCH(QString, control);
        TFeedbackForm form;
        // Sending would succeed with this answer and leave a trace in m_posts, so the empty list
        // below shows that Escape did not send.
        script(form, {"OK"});
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.Memo1->setPlainText(QStringLiteral("unsent"));
        form.Edit1->setText(QStringLiteral("me@example.com"));
        QWidget* widget = form.findChild<QWidget*>(control);
        QVERIFY(widget);
        // Each control handles keys in its own way, so Escape is tried from each one to see that
        // it still reaches the dialog.
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_Escape);
        QVERIFY(!form.isVisible());
        // Text and address were filled in, and still the form closes without asking or sending.
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QVERIFY(m_posts.empty());
        QVERIFY(m_messages.empty());
    }

    void returnPressesOnlyTheFocusedButton_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("sent");
        QTest::newRow("send button") << "BitBtn1" << true;
        QTest::newRow("address") << "Edit1" << false;
    }

    void returnPressesOnlyTheFocusedButton() {
        QFETCH(QString, control);
        QFETCH(bool, sent);
        TFeedbackForm form;
        script(form, {"OK"});
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // With a blank memo the button would only beep and post nothing. The text makes sure that
        // a pressed button shows up as a post.
        form.Memo1->setPlainText(QStringLiteral("text"));
        QWidget* widget = form.findChild<QWidget*>(control);
        QVERIFY(widget);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_Return);
        QCOMPARE(m_posts.size(), sent ? std::size_t{1} : std::size_t{0});
    }

    void memoKeepsAtMost10000Characters() {
        TFeedbackForm form;
        form.Memo1->setPlainText(QString(9990, QLatin1Char('a')));
        // setPlainText leaves the cursor at the start, so without this the new characters would go
        // in front of the old ones.
        form.Memo1->moveCursor(QTextCursor::End);
        // 9990 characters leave room for 10 of these 25. The first ten are kept and the other 15
        // dropped, so the text is neither refused as a whole nor shortened at the front.
        form.Memo1->insertPlainText(QString(25, QLatin1Char('b')));
        const QString text = form.Memo1->toPlainText();
        QCOMPARE(text.size(), 10000);
        QVERIFY(text.endsWith(QString(10, QLatin1Char('b'))));
    }

    void sendsToALoopbackServer_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("acknowledged") << "OK\r\n" << true;
        // The server is reached and answers, but not with OK, so this row covers a refusal and not
        // a failed connection.
        QTest::newRow("refused") << "ERROR" << false;
    }

    // The real PostForm over the https-then-http fallback: the https attempt fails on a plain
    // server, the http one reaches it.
    void sendsToALoopbackServer() {
        QFETCH(QString, reply);
        QFETCH(bool, delivered);
        tessellor::dialogs::testing::LoopbackServer server(reply.toStdString());
        // The form builds its URL from the official address. The post function swaps that part for
        // the local one and keeps the scheme, so the fallback from https to http runs as usual.
        const std::string official = service::feedbackServiceAddress();
        const std::string local =
            "127.0.0.1:" + std::to_string(server.port()) + "/php/feedback.php";
        TFeedbackForm form;
        form.setPostForm([&](const std::string& url, const std::vector<std::string>& fields,
                             int connectMs, int responseMs) {
            std::string target = url;
            // The URL must contain the official address, since replace throws std::out_of_range
            // for a position that was not found.
            target.replace(target.find(official), official.size(), local);
            m_posts.push_back(
                {QString::fromStdString(url), toStringList(fields), connectMs, responseMs, true});
            // The form's own time-outs are passed on, and an exception from PostForm travels back
            // to the form, which is what starts the second attempt.
            return service::PostForm(target, fields, connectMs, responseMs);
        });
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        press(form, QStringLiteral("Panel4"));
        form.Memo1->setPlainText(QStringLiteral("Great tool"));
        form.Edit1->setText(QStringLiteral("me@example.com"));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

        // The form made two attempts but the server saw one request, because the https attempt
        // never got as far as sending a form.
        QCOMPARE(m_posts.size(), std::size_t(2));
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0].target, std::string("/php/feedback.php"));
        // The body as form encoding leaves it: a space becomes +, the exclamation mark %21, the CR
        // after the opinion %0D and the @ %40.
        QCOMPARE(requests[0].body,
                 std::string("cmd=feedback&appname=QUORBEL+-+Tessellor&version=1.4"
                             "&feedback=I+like+it%21%0DGreat+tool&email=me%40example.com"));
        QCOMPARE(m_messages.size(), std::size_t(1));
        QCOMPARE(m_messages[0].caption,
                 delivered ? QStringLiteral("Success") : QStringLiteral("Failure"));
        // Only the acknowledged feedback closes the window.
        QCOMPARE(form.isVisible(), !delivered);
    }

    void hostileServersAreReportedAsAFailure_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("refused") << "";
        QTest::newRow("never answers") << "silent";
        QTest::newRow("trickles") << "/trickle/200";
        // 104857600 is 100 * 1024 * 1024 bytes.
        QTest::newRow("100 MB") << "/stream/104857600";
        QTest::newRow("malformed") << "/malformed";
    }

    // The real PostForm against hostile loopback servers, with short time-outs: both attempts
    // (the https one meets a server without TLS) fail and the window says so and stays open.
    void hostileServersAreReportedAsAFailure() {
        QFETCH(QString, path);
        const service::test::LoopbackServers servers;
        const service::test::SilentListener silent;
        // Used as it is for the row with the empty path. Nothing is expected to listen on port 1,
        // so the connection is refused.
        std::string local = "127.0.0.1:1/php/feedback.php";
        // The word "silent" selects the listener that does not answer. Paths that begin with a
        // slash are turned into an address by the other servers.
        if (path == "silent")
            local = "127.0.0.1:" + std::to_string(silent.port()) + "/";
        else if (!path.isEmpty())
            local = servers.httpAddress(path.toStdString());
        const std::string official = service::feedbackServiceAddress();
        TFeedbackForm form;
        form.setPostForm(
            [&](const std::string& url, const std::vector<std::string>& fields, int, int) {
                std::string target = url;
                target.replace(target.find(official), official.size(), local);
                m_posts.push_back({QString::fromStdString(url), toStringList(fields), 0, 0, true});
                return service::PostForm(target, fields, 500, 500);
            });
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        press(form, QStringLiteral("Panel4"));
        form.Memo1->setPlainText(QStringLiteral("Great tool"));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

        // The second post shows that the https attempt failed with an exception, as a mere wrong
        // reply would have ended after one.
        QCOMPARE(m_posts.size(), std::size_t(2));
        QCOMPARE(m_messages.size(), std::size_t(1));
        QCOMPARE(m_messages[0].caption, QStringLiteral("Failure"));
        QVERIFY(form.isVisible());
        // Time-outs and broken replies must not leave the busy cursor behind either.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }
};

// Provides main with a QApplication, which the widgets need. The moc output follows because the
// Q_OBJECT class is defined here and not in a header.
QTEST_MAIN(FeedbackFormTest)
#include "feedback_form_test.moc"
