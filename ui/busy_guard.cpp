#include "ui/busy_guard.h"

#include <QWidget>

namespace quindarel {

BusyGuard::BusyGuard(QWidget* window, const QString& busyCaption)
    : window_(window), caption_(window->windowTitle()) {
  window_->setWindowTitle(busyCaption);
  window_->setCursor(Qt::WaitCursor);
}

BusyGuard::~BusyGuard() {
  window_->unsetCursor();
  window_->setWindowTitle(caption_);
}

}  // namespace quindarel
