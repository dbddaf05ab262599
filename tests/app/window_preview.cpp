// Shows one of the program's windows in a state worth a screenshot, for
// scripts/screenshot.sh: window_preview [--dark] [--smallest]
// main|feedback|about|popup|completion|settings|quality|social|paper|options|skip
// --dark shows it under a dark desktop palette; --smallest shows the main window at its
// minimum size. Every window starts as on a first start, whatever the user's settings hold.
// Not a test and not installed.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidgetItem>
#include <cstdio>
#include <cstring>

#include "app/main_window.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/tessellor_application.h"
#include "app/tile_options.h"
#include "dialogs/about_box.h"
#include "dialogs/feedback_form.h"
#include "platform/message_box.h"
#include "service/new_version_popup.h"
#include "split/split_run.h"

namespace {

// A small landscape: sky, sun, hills, so the cutting lines have something to cross.
QImage landscape(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB888);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(70, 140, 230));
    sky.setColorAt(1, QColor(200, 225, 250));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 210, 60));
    painter.drawEllipse(QPointF(width * (0.7 + 0.05 * seed), height * 0.25), height * 0.1,
                        height * 0.1);
    painter.setBrush(QColor(60, 150, 70));
    painter.drawEllipse(QPointF(width * 0.25, height * 1.05), width * 0.55, height * 0.45);
    painter.setBrush(QColor(40, 120, 55));
    painter.drawEllipse(QPointF(width * 0.85, height * 1.1), width * 0.5, height * 0.4);
    return image;
}

// A dark desktop palette, as a dark theme would hand to the program.
void useDarkPalette() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(55, 55, 58));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, QColor(55, 55, 58));
    dark.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    dark.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
    dark.setColor(QPalette::Link, QColor(90, 170, 255));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    QApplication::setPalette(dark);
}

}  // namespace

int main(int argc, char** argv) {
    tessellor::app::TessellorApplication application(argc, argv);
    bool smallest = false;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--dark") == 0)
            useDarkPalette();
        else if (std::strcmp(argv[i], "--smallest") == 0)
            smallest = true;
    }
    const QString which = argc >= 2 ? QString::fromLatin1(argv[argc - 1]) : QString();
    const QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    tessellor::app::TAppForm window;
    window.TimerChecker->stop();
    if (which == "social" || which == "paper") {
        // One wide picture, cropped to portrait tiles on the grid page or printed on A4.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("harbour.png"));
        landscape(4000, 3000, 0).save(path);
        window.Ekle(path);
        window.SayiDegisti();
        window.ListView1->topLevelItem(0)->setSelected(true);
        if (which == "social") {
            window.N3x3Portrait1->trigger();
            window.CropToTileShape1->trigger();
        } else {
            window.PageControl1->setCurrentWidget(window.TabSheet3);
        }
        window.ListView1Click();
        window.show();
        return application.exec();
    }
    if (which == "options") {
        // Tile options away from their first-start values, named under the pages.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("harbour.png"));
        landscape(1600, 1200, 0).save(path);
        window.Ekle(path);
        window.SayiDegisti();
        QAction* format = window.findChild<QAction*>(QStringLiteral("OutputFormatWebP1"));
        (format ? format : window.findChild<QAction*>(QStringLiteral("OutputFormatPNG1")))
            ->trigger();
        window.setOverlap(50, false);
        window.tileOptions().setNamePattern("{base}_r{row}_c{col}");
        window.WriteManifest1->trigger();
        window.show();
        return application.exec();
    }
    if (which == "margins" || which == "hint") {
        // Margins kept while their group is hidden, named under the pages; or a phone's 4:3
        // photo in Instagram's square grid, with the network's crop and the posting order said.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("harbour.png"));
        if (which == "margins") {
            landscape(1000, 750, 0).save(path);
            window.Ekle(path);
            window.SpinEdit2->setValue(3);
            window.SpinEditLeft->setValue(40);
        } else {
            landscape(4032, 3024, 0).save(path);
            window.Ekle(path);
            window.N3x31->trigger();
        }
        window.SayiDegisti();
        window.show();
        return application.exec();
    }
    if (which == "skip") {
        // Alone on the screen: the script takes the screen, as the box's title is the program's.
        QTimer::singleShot(300, &window, [] {
            tessellor::platform::chooseMessageButton(
                "Tessellor",
                "Cannot read picture \"/home/ana/Pictures/trip/IMG_2041.jpg\": Premature end of "
                "JPEG file",
                tessellor::platform::MessageIcon::Error, {"Skip", "Skip All", "Stop"}, 2);
            QCoreApplication::quit();
        });
        return application.exec();
    }
    if (which == "main") {
        QTemporaryDir folder;
        const char* names[] = {"harbour.png", "meadow.jpg", "summit.png"};
        for (int i = 0; i < 3; ++i) {
            const QString path = folder.filePath(QString::fromLatin1(names[i]));
            landscape(1200 + 200 * i, 800, i).save(path);
            window.Ekle(path);
        }
        window.SayiDegisti();
        if (smallest)
            window.resize(window.minimumSizeHint().expandedTo(window.minimumSize()));
        window.show();
        return application.exec();
    }
    if (which == "settings") {
        // Settings with its "Output Format" submenu open, PNG chosen.
        window.findChild<QAction*>(QStringLiteral("OutputFormatPNG1"))->setChecked(true);
        window.show();
        QTimer::singleShot(300, &window, [&window] {
            auto* settingsMenu = window.findChild<QMenu*>(QStringLiteral("Settings1"));
            window.menuBar()->setActiveAction(settingsMenu->menuAction());
            QTimer::singleShot(300, settingsMenu, [settingsMenu] {
                settingsMenu->setActiveAction(
                    settingsMenu->findChild<QMenu*>(QStringLiteral("OutputFormat1"))->menuAction());
            });
        });
        return application.exec();
    }
    if (which == "quality") {
        window.show();
        QTimer::singleShot(300, window.Quality1, &QAction::trigger);
        return application.exec();
    }
    if (which == "feedback") {
        tessellor::dialogs::TFeedbackForm form(&window);
        return form.exec();
    }
    if (which == "about") {
        tessellor::dialogs::TAboutBox box(&window);
        return box.exec();
    }
    if (which == "popup") {
        auto* popup = new tessellor::service::TNewVer("Tessellor", "1.5",
                                                      "https://www.quorbel.com/download/", nullptr);
        popup->setAttribute(Qt::WA_DeleteOnClose);
        // Frameless, so nothing shows this title; the screenshot script finds the window by it.
        popup->setWindowTitle(QStringLiteral("Tessellor update"));
        return application.exec();
    }
    if (which == "completion") {
        tessellor::platform::showMessageWithAction(
            "Success", tessellor::split::completionMessage("/home/ana/Pictures/tiles", 16800, 12),
            tessellor::platform::MessageIcon::Information, "Open Folder");
        return 0;
    }
    std::fprintf(stderr,
                 "usage: window_preview [--dark] [--smallest] "
                 "main|feedback|about|popup|completion|settings|quality|social|paper|options|"
                 "margins|hint|skip\n");
    return 2;
}
