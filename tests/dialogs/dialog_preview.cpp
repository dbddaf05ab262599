// Shows one of the dialogs on its own, for screenshots: dialog_preview feedback|about
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>

#include "dialogs/about_box.h"
#include "dialogs/feedback_form.h"
#include "platform/app_texts.h"

// Ends with the dialog's own result, 1 when accepted and 0 when rejected, or with 2 when the
// arguments are wrong.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setWindowIcon(QIcon(QStringLiteral(TESSELLOR_PREVIEW_ICON)));
    // Set before a dialog is built, because titles and labels carry these texts.
    tessellor::platform::setAppTexts(
        {"QUORBEL", "Tessellor", "QUORBEL - Tessellor", TESSELLOR_PREVIEW_VERSION});
    if (argc == 2 && std::strcmp(argv[1], "feedback") == 0) {
        tessellor::dialogs::TFeedbackForm form;
        return form.exec();
    }
    if (argc == 2 && std::strcmp(argv[1], "about") == 0) {
        tessellor::dialogs::TAboutBox box;
        return box.exec();
    }
    std::fprintf(stderr, "usage: dialog_preview feedback|about\n");
    return 2;
}
