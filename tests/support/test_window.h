#pragma once

#include <QTimer>
#include <memory>

#include "app/last_folder.h"
#include "app/main_window.h"
#include "support/scripted_dialogs.h"

namespace tessellor::testing {

// The main window as the window tests use it: shown, with no update check running and its
// file and folder dialogs answered by `dialogs`. Starts with no remembered folder.
inline std::unique_ptr<app::TAppForm> makeTestWindow(ScriptedDialogs** dialogs) {
    app::LastFolder().clear();
    auto form = std::make_unique<app::TAppForm>();
    form->TimerChecker->stop();
    auto scripted = std::make_unique<ScriptedDialogs>();
    if (dialogs)
        *dialogs = scripted.get();
    form->setFileDialogs(std::move(scripted));
    form->show();
    return form;
}

}  // namespace tessellor::testing
