#include "service/check_state.h"

#include <algorithm>

namespace tessellor::service {

void CheckState::ResetCheckErrors() {
    CheckFailed = false;
    CheckErrorLog.clear();
}

void CheckState::AddCheckError(const std::string& text) {
    const bool blank = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    if (blank)
        return;
    CheckFailed = true;
    if (CheckErrorLog.empty())
        CheckErrorLog = text;
    else
        CheckErrorLog += "\r\r" + text;
}

CheckState& checkState() {
    return *sharedCheckState();
}

std::shared_ptr<CheckState> sharedCheckState() {
    static const std::shared_ptr<CheckState> state = std::make_shared<CheckState>();
    return state;
}

}  // namespace tessellor::service
