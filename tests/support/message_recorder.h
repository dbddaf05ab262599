#pragma once

#include <string>
#include <vector>

#include "platform/message_box.h"

namespace tessellor::testing {

struct RecordedMessage {
    std::string caption;
    std::string text;
    platform::MessageIcon icon;
};

// Takes the place of the message box for its lifetime and keeps what would have been shown.
class MessageRecorder {
public:
    MessageRecorder() {
        platform::setMessageBoxHook([this](const std::string& caption, const std::string& text,
                                           platform::MessageIcon icon) {
            messages.push_back({caption, text, icon});
        });
    }
    ~MessageRecorder() { platform::setMessageBoxHook({}); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<RecordedMessage> messages;
};

}  // namespace tessellor::testing
