#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace tessellor::testing {

struct RecordedMessage {
    std::string caption;
    std::string text;
    platform::MessageIcon icon;
    std::string action;                // the box's button beside OK, if it had one
    std::vector<std::string> buttons;  // a box's own buttons in place of OK
    std::string defaultButton;
};

struct RecordedQuestion {
    std::string caption;
    std::string text;
};

// Takes the place of the message boxes and questions for its lifetime and keeps what would have
// been shown. Questions are answered with `answer`; a box's extra button is pressed when
// `pressAction` is set; a box with buttons of its own is answered by the next of `choices` (a
// button's text), or by its default button once they run out.
class MessageRecorder {
public:
    MessageRecorder() {
        platform::setMessageBoxHook([this](const std::string& caption, const std::string& text,
                                           platform::MessageIcon icon) {
            messages.push_back({caption, text, icon, {}, {}, {}});
        });
        platform::setActionMessageBoxHook(
            [this](const std::string& caption, const std::string& text, platform::MessageIcon icon,
                   const std::string& action) {
                messages.push_back({caption, text, icon, action, {}, {}});
                return pressAction;
            });
        platform::setButtonMessageBoxHook(
            [this](const std::string& caption, const std::string& text, platform::MessageIcon icon,
                   const std::vector<std::string>& buttons, std::size_t defaultButton) {
                messages.push_back({caption, text, icon, {}, buttons, buttons.at(defaultButton)});
                if (choices.empty())
                    return defaultButton;
                const std::string chosen = choices.front();
                choices.pop_front();
                const auto at = std::find(buttons.begin(), buttons.end(), chosen);
                return at == buttons.end() ? defaultButton
                                           : static_cast<std::size_t>(at - buttons.begin());
            });
        platform::setQuestionHook([this](const std::string& caption, const std::string& text) {
            questions.push_back({caption, text});
            return answer;
        });
    }
    ~MessageRecorder() {
        platform::setMessageBoxHook({});
        platform::setActionMessageBoxHook({});
        platform::setButtonMessageBoxHook({});
        platform::setQuestionHook({});
    }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<RecordedMessage> messages;
    std::vector<RecordedQuestion> questions;
    bool answer = true;
    bool pressAction = false;
    std::deque<std::string> choices;
};

}  // namespace tessellor::testing
