// Texts from outside the program (a server's notice, a file name, the version block) show as
// written in the real boxes and labels: no markup is rendered and no link leads anywhere.
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/tessellor_application.h"
#include "dialogs/about_box.h"
#include "platform/app_texts.h"
#include "platform/shell.h"
#include "service/check_state.h"
#include "service/new_version_popup.h"
#include "service/update_check_thread.h"
#include "support/test_window.h"

namespace platform = tessellor::platform;
namespace service = tessellor::service;

namespace {

constexpr char kMarkup[] = "<b>x</b> <a href='file:///etc/passwd'>y</a>";

// Whatever reaches Qt's desktop services, past the program's own shell functions.
class DesktopRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

QMessageBox* shownBox(const QString& caption) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box && box->isVisible() && box->windowTitle() == caption)
            return box;
    }
    return nullptr;
}

// A check whose reply carries a notice of markup.
service::CheckEnvironment noticeCheck(const QString& settingsFolder) {
    service::CheckEnvironment environment;
    environment.appTitle = "Quorbel - Tessellor";
    environment.appVersion = "1.4";
    environment.settingsFolder = settingsFolder.toStdString();
    environment.serviceAddress = "service.test/php/check2.php";
    environment.today = [] { return std::string("01/03/2024"); };
    environment.machineId = [] { return std::string("id"); };
    environment.localeName = [] { return std::string("en-US"); };
    environment.osVersionText = [] { return std::string("Linux"); };
    environment.post = [](const std::string&, const std::vector<std::string>&, int, int) {
        return "<version>1.4</version>\r\n<url>http://x/</url>\r\n\r\n<result>1</result>\r\n"
               "\r\n<important>" +
               std::string(kMarkup) + "</important>\r\n";
    };
    return environment;
}

QLabel* textLabel(const QMessageBox& box) {
    return box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
}

// Clicks along the middle of a label, where a link in its text would be.
void clickAcross(QLabel* label) {
    for (int x = 2; x < label->width(); x += 6)
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(x, label->height() / 2));
}

}  // namespace

class ShownAsWrittenTest : public QObject {
    Q_OBJECT

private:
    DesktopRecorder m_desktop;
    std::vector<std::string> m_shell;

private slots:
    void init() {
        m_desktop.opened.clear();
        m_shell.clear();
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_desktop, "open");
        platform::setShellHook([this](platform::ShellAction, const std::string& target) {
            m_shell.push_back(target);
            return true;
        });
    }

    void cleanup() {
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        platform::setShellHook({});
    }

    void importantNoticeShowsAsWrittenAndBlocksNothing() {
        const std::unique_ptr<tessellor::app::TAppForm> form =
            tessellor::testing::makeTestWindow(nullptr);
        QVERIFY(QTest::qWaitForWindowActive(form.get()));

        QTemporaryDir settings;
        const service::CheckEnvironment environment = noticeCheck(settings.path());
        const auto state = std::make_shared<service::CheckState>();
        service::UpdateCheckThread check(environment, state, form.get());

        // A modal box would hold the test in its own loop: note it and close it instead.
        bool modal = false;
        QTimer::singleShot(5000, form.get(), [&modal] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                modal = true;
                box->close();
            }
        });
        QMessageBox* notice = nullptr;
        QTRY_VERIFY((notice = shownBox(QStringLiteral("IMPORTANT"))) || modal);
        QVERIFY2(!modal, "the notice blocked the main window");
        // Owned by the main window: a window of its own that stays above it, not Qt's hidden
        // leader window.
        QCOMPARE(notice->parentWidget(), form.get());
        QVERIFY(notice->isWindow());
        QCOMPARE(notice->windowModality(), Qt::NonModal);
        QLabel* const label = textLabel(*notice);
        QVERIFY(label);
        clickAcross(label);
        QCOMPARE(m_desktop.opened, QList<QUrl>());
        QVERIFY(m_shell.empty());
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QString::fromLatin1(kMarkup));

        // While the checker waits for the box, the main window takes the keyboard and its menus.
        form->activateWindow();
        // The form's own window counts as active while its notice is: wait for the form itself.
        QTRY_COMPARE(QApplication::activeWindow(), form.get());
        QVERIFY(form->isEnabled());
        QVERIFY(!QApplication::activeModalWidget());
        QTest::keyClick(form.get(), Qt::Key_F1);
        QCOMPARE(m_shell.size(), std::size_t{1});
        QVERIFY(QString::fromStdString(m_shell[0]).startsWith(QStringLiteral("http://")));
        QVERIFY(notice->isVisible());
        QVERIFY(!state->isDone());

        QTest::mouseClick(notice->button(QMessageBox::Ok), Qt::LeftButton);
        QTRY_VERIFY(state->isDone());
        QVERIFY(state->CheckErrorLog.empty());
        QCOMPARE(m_desktop.opened, QList<QUrl>());
    }

    // The notice goes with the window that owns it, and the check waiting for it goes on.
    void importantNoticeGoesWithItsOwner() {
        auto form = tessellor::testing::makeTestWindow(nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QTemporaryDir settings;
        const auto state = std::make_shared<service::CheckState>();
        service::UpdateCheckThread check(noticeCheck(settings.path()), state, form.get());
        QTRY_VERIFY(shownBox(QStringLiteral("IMPORTANT")));
        QVERIFY(!state->isDone());
        form.reset();
        QVERIFY(!shownBox(QStringLiteral("IMPORTANT")));
        QTRY_VERIFY(state->isDone());
    }

    void aFileNameInAnErrorBoxShowsAsWritten() {
        const std::unique_ptr<tessellor::app::TAppForm> form =
            tessellor::testing::makeTestWindow(nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QString path = QStringLiteral("/nowhere/") + QLatin1String(kMarkup) + ".png";

        // The real box is modal: it is read and closed from inside its own loop.
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        QTimer reader;
        connect(&reader, &QTimer::timeout, this, [&] {
            QMessageBox* box = shownBox(QStringLiteral("Error"));
            if (!box)
                return;
            reader.stop();
            QLabel* const label = textLabel(*box);
            shown = label->text();
            format = label->textFormat();
            clickAcross(label);
            box->accept();
        });
        reader.start(10);
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &drop);

        QCOMPARE(m_desktop.opened, QList<QUrl>());
        QVERIFY(m_shell.empty());
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(shown, QStringLiteral("Not a valid file: ") + path);
    }

    void labelsShowOutsideTextsAsWritten() {
        const std::unique_ptr<tessellor::app::TAppForm> form =
            tessellor::testing::makeTestWindow(nullptr);
        form->setStatusText(QString::fromLatin1(kMarkup));

        // A version block whose name and version hold markup.
        const platform::AppTexts saved{platform::AppCompany(), platform::AppProduct(),
                                       platform::AppTitle(), platform::AppVersion()};
        platform::AppTexts texts = saved;
        texts.product = "<b>T</b>";
        texts.version = "<i>1.4</i>";
        platform::setAppTexts(texts);
        const service::TNewVer popup("<b>T</b>", "<i>2.0</i>", "");
        const tessellor::dialogs::TAboutBox about;
        platform::setAppTexts(saved);

        const struct {
            const char* name;
            const QLabel* label;
            const char* text;
        } labels[] = {
            {"status bar", form->StatusBar1Panel, kMarkup},
            {"update popup", popup.Label2, "Click to download <b>T</b> <i>2.0</i>"},
            {"about box", about.Label2, "<b>T</b> <i>1.4</i>"},
        };
        for (const auto& shown : labels) {
            QCOMPARE(shown.label->textFormat(), Qt::PlainText);
            QVERIFY2(shown.label->text() == QString::fromLatin1(shown.text), shown.name);
        }
    }
};

int main(int argc, char** argv) {
    tessellor::app::TessellorApplication application(argc, argv);
    ShownAsWrittenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "shown_as_written_test.moc"
