#include "dialogs/popup_toggle.h"

namespace tessellor::dialogs {

bool PopupToggle::shouldOpen(const void* button, const void* menu, std::uint32_t now) {
    // Unsigned subtraction keeps the test right across the tick counter's wrap.
    if (button == m_button && menu == m_menu && now - m_closedAt < kReopenDelayMs) {
        m_button = nullptr;
        m_menu = nullptr;
        return false;
    }
    return true;
}

void PopupToggle::closed(const void* button, const void* menu, std::uint32_t now) {
    m_closedAt = now;
    m_button = button;
    m_menu = menu;
}

}  // namespace tessellor::dialogs
