#pragma once

#include <QString>
#include <Qt>

class QWidget;

namespace quindarel {

// While the window's work runs: a busy caption and the wait pointer (or, for work the window
// goes on beside, the busy one) over the window (its dialogs keep the normal one, so Cancel
// and the questions look clickable), both restored when the guard goes, also when the work
// fails.
class BusyGuard {
 public:
  BusyGuard(QWidget* window, const QString& busyCaption, Qt::CursorShape pointer = Qt::WaitCursor);
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard();

 private:
  QWidget* window_;
  QString caption_;
};

}  // namespace quindarel
