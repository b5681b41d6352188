/*
 * Swaps the window's title and cursor on construction and undoes both on destruction, so the
 * window must outlive the guard.
 */
#include "ui/busy_guard.h"

#include <QWidget>

namespace quindarel {

BusyGuard::BusyGuard(QWidget* window, const QString& busyCaption, Qt::CursorShape pointer)
    : window_(window), caption_(window->windowTitle()) {
  window_->setWindowTitle(busyCaption);
  window_->setCursor(pointer);
}

BusyGuard::~BusyGuard() {
  window_->unsetCursor();
  window_->setWindowTitle(caption_);
}

}  // namespace quindarel
