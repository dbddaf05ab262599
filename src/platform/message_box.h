#pragma once

#include <functional>
#include <string>

namespace tessellor::platform {

enum class MessageIcon { Information, Warning, Error };

// The one message box of the program: a single OK button, the caption and the icon.
// Line breaks in the text are carriage returns; only the display turns them into new lines.
void showMessage(const std::string& caption, const std::string& text, MessageIcon icon);

// The same box without owner, blocking no window: returns at once, and `closed` runs on this
// thread once the user has closed the box. A hook records it as any message, then `closed` runs.
void showMessageWithoutOwner(const std::string& caption, const std::string& text, MessageIcon icon,
                             std::function<void()> closed);

// Replaces the box (tests record the messages instead of blocking on a modal box).
// An empty function restores the real box.
using MessageBoxHook =
    std::function<void(const std::string& caption, const std::string& text, MessageIcon icon)>;
void setMessageBoxHook(MessageBoxHook hook);

// The short system sound of a refused input.
void beep();

}  // namespace tessellor::platform
