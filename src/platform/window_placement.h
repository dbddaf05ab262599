#pragma once

class QWidget;

namespace tessellor::platform {

// Moves a window to the centre of the screen its parent is on (the primary screen
// without a parent).
void centreOnScreen(QWidget& window, const QWidget* parent);

}  // namespace tessellor::platform
