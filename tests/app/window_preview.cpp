// Shows one of the program's windows in a state worth a screenshot, for
// scripts/screenshot.sh: window_preview main|feedback|about|popup
// Not a test and not installed.

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidgetItem>
#include <cstdio>
#include <cstring>

#include "app/main_window.h"
#include "app/source_list_view.h"
#include "app/tessellor_application.h"
#include "dialogs/about_box.h"
#include "dialogs/feedback_form.h"
#include "service/new_version_popup.h"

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

}  // namespace

int main(int argc, char** argv) {
    tessellor::app::TessellorApplication application(argc, argv);
    const QString which = argc == 2 ? QString::fromLatin1(argv[1]) : QString();
    tessellor::app::TAppForm window;
    window.TimerChecker->stop();
    if (which == "main") {
        QTemporaryDir folder;
        const char* names[] = {"harbour.png", "meadow.jpg", "summit.png"};
        for (int i = 0; i < 3; ++i) {
            const QString path = folder.filePath(QString::fromLatin1(names[i]));
            landscape(1200 + 200 * i, 800, i).save(path);
            window.Ekle(path);
        }
        window.SayiDegisti();
        window.show();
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
        return application.exec();
    }
    std::fprintf(stderr, "usage: window_preview main|feedback|about|popup\n");
    return 2;
}
