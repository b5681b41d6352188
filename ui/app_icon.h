#pragma once

#include <QIcon>

namespace quindarel {

// The application icon (16 to 256 px images, resources ":/icons/quindarel-<size>.png"); the
// main window and the about box both show it, and the window manager picks the size it needs.
QIcon AppIcon();

}  // namespace quindarel
