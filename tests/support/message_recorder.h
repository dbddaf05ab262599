#pragma once

#include <string>
#include <vector>

#include "platform/message_box.h"

namespace tessellor::testing {

struct RecordedMessage {
    std::string caption;
    std::string text;
    platform::MessageIcon icon;
    std::string action;  // the box's button beside OK, if it had one
};

struct RecordedQuestion {
    std::string caption;
    std::string text;
};

// Takes the place of the message boxes and questions for its lifetime and keeps what would have
// been shown. Questions are answered with `answer`; a box's extra button is pressed when
// `pressAction` is set.
class MessageRecorder {
public:
    MessageRecorder() {
        platform::setMessageBoxHook([this](const std::string& caption, const std::string& text,
                                           platform::MessageIcon icon) {
            messages.push_back({caption, text, icon, {}});
        });
        platform::setActionMessageBoxHook(
            [this](const std::string& caption, const std::string& text, platform::MessageIcon icon,
                   const std::string& action) {
                messages.push_back({caption, text, icon, action});
                return pressAction;
            });
        platform::setQuestionHook([this](const std::string& caption, const std::string& text) {
            questions.push_back({caption, text});
            return answer;
        });
    }
    ~MessageRecorder() {
        platform::setMessageBoxHook({});
        platform::setActionMessageBoxHook({});
        platform::setQuestionHook({});
    }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<RecordedMessage> messages;
    std::vector<RecordedQuestion> questions;
    bool answer = true;
    bool pressAction = false;
};

}  // namespace tessellor::testing
