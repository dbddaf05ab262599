#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace tessellor::platform {

enum class MessageIcon { Information, Warning, Error };

// The one message box of the program: a single OK button, the caption and the icon.
// Line breaks in the text are carriage returns; only the display turns them into new lines.
void showMessage(const std::string& caption, const std::string& text, MessageIcon icon);

// The same box blocking no window: returns at once, and `closed` runs on this thread once the
// box has gone. With an `owner` it stays above that window and goes with it; without, it stands
// alone. A hook records it as any message, then `closed` runs.
void showModelessMessage(const std::string& caption, const std::string& text, MessageIcon icon,
                         QWidget* owner, std::function<void()> closed);

// Replaces the box (tests record the messages instead of blocking on a modal box).
// An empty function restores the real box.
using MessageBoxHook =
    std::function<void(const std::string& caption, const std::string& text, MessageIcon icon)>;
void setMessageBoxHook(MessageBoxHook hook);

// The message box with a second button, `action`, beside OK: true when the user chose it.
bool showMessageWithAction(const std::string& caption, const std::string& text, MessageIcon icon,
                           const std::string& action);
// Replaces that box; the hook's result stands for the user's choice. Empty restores it.
using ActionMessageBoxHook = std::function<bool(const std::string& caption, const std::string& text,
                                                MessageIcon icon, const std::string& action)>;
void setActionMessageBoxHook(ActionMessageBoxHook hook);

// The message box with buttons of its own, in order, instead of OK; `defaultButton` (an index)
// is the one Enter and Escape press. Returns the index of the button chosen.
std::size_t chooseMessageButton(const std::string& caption, const std::string& text,
                                MessageIcon icon, const std::vector<std::string>& buttons,
                                std::size_t defaultButton);
// Replaces that box; the hook's result stands for the button chosen. Empty restores it.
using ButtonMessageBoxHook =
    std::function<std::size_t(const std::string& caption, const std::string& text, MessageIcon icon,
                              const std::vector<std::string>& buttons, std::size_t defaultButton)>;
void setButtonMessageBoxHook(ButtonMessageBoxHook hook);

// A question with Yes and No, No the default: true for Yes. Texts as showMessage's.
bool askYesNo(const std::string& caption, const std::string& text);
// Replaces the question; the hook's result stands for the answer. Empty restores it.
using QuestionHook = std::function<bool(const std::string& caption, const std::string& text)>;
void setQuestionHook(QuestionHook hook);

// The short system sound of a refused input.
void beep();

}  // namespace tessellor::platform
