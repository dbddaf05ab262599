#pragma once

#include <cstdint>

namespace tessellor::dialogs {

// Lets a second click on a menu's button close the menu instead of opening it again: the
// click that closes a pop-up menu reaches the button right after the menu has gone.
class PopupToggle {
public:
    static constexpr std::uint32_t kReopenDelayMs = 100;

    // Whether a click on `button` should show `menu` at tick `now` (milliseconds). A click
    // on the same pair within the delay after the menu closed forgets the pair instead.
    bool shouldOpen(const void* button, const void* menu, std::uint32_t now);
    // Records the pair and the tick at which its menu closed.
    void closed(const void* button, const void* menu, std::uint32_t now);

private:
    std::uint32_t m_closedAt = 0;
    const void* m_button = nullptr;
    const void* m_menu = nullptr;
};

}  // namespace tessellor::dialogs
