#pragma once

#include <QIcon>

namespace quindarel {

// The application icon (16 and 32 px images, resources ":/icons/quindarel-16.png" and
// ":/icons/quindarel-32.png"); the main window and the about box both show it.
QIcon AppIcon();

}  // namespace quindarel
