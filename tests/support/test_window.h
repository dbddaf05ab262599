#pragma once

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/last_folder.h"
#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/spin_edit.h"
#include "support/scripted_dialogs.h"

namespace tessellor::testing {

// Points the user's settings at an empty folder of this process's own: a window made next
// starts as on a first start, and what it saves on closing reaches no other test.
inline void useFreshSettings() {
    static QTemporaryDir folder;
    QDir(folder.path()).removeRecursively();
    QDir().mkpath(folder.path());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
}

// The main window as the window tests use it: shown, with no update check running and its
// file and folder dialogs answered by `dialogs`. Starts with no remembered folder or choice.
inline std::unique_ptr<app::TAppForm> makeTestWindow(ScriptedDialogs** dialogs);

// The same window as a start after the last one closed: with what that one saved.
inline std::unique_ptr<app::TAppForm> reopenTestWindow(ScriptedDialogs** dialogs) {
    auto form = std::make_unique<app::TAppForm>();
    form->TimerChecker->stop();
    auto scripted = std::make_unique<ScriptedDialogs>();
    if (dialogs)
        *dialogs = scripted.get();
    form->setFileDialogs(std::move(scripted));
    form->show();
    return form;
}

inline std::unique_ptr<app::TAppForm> makeTestWindow(ScriptedDialogs** dialogs) {
    useFreshSettings();
    app::LastFolder().clear();
    app::LastSourceFolder().clear();
    return reopenTestWindow(dialogs);
}

// A white picture of width x height at `path`, in the format its extension names.
inline QString writeWhitePicture(const QString& path, int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    if (!image.save(path))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Splits the listed pictures by a grid of `columns` x `rows` into `folder` (made here), as the
// user does: the grid set, "Split All" clicked and the folder dialog answered.
inline void splitByGridInto(app::TAppForm& form, ScriptedDialogs& dialogs, const QString& folder,
                            int columns, int rows) {
    QDir().mkpath(folder);
    dialogs.folders.push_back(QStringList{folder});
    form.SpinEdit1->setValue(columns);
    form.SpinEdit2->setValue(rows);
    form.Button1->click();
}

// Lets the window take what its preview's reader reads until no read is under way; false when
// one still is after a minute, which a sanitizer build on a busy machine may need for a large
// picture.
[[nodiscard]] inline bool waitForPreview(const app::TAppForm& form) {
    return QTest::qWaitFor([&form] { return !form.Image1->busy(); }, 60000);
}

}  // namespace tessellor::testing
