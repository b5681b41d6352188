#include "ui/busy_guard.h"

#include <QApplication>
#include <QWidget>

namespace quindarel {

BusyGuard::BusyGuard(QWidget* window, const QString& busyCaption)
    : window_(window), caption_(window->windowTitle()) {
  window_->setWindowTitle(busyCaption);
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyGuard::~BusyGuard() {
  QApplication::restoreOverrideCursor();
  window_->setWindowTitle(caption_);
}

}  // namespace quindarel
