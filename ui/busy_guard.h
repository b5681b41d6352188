#pragma once

#include <QString>

class QWidget;

namespace quindarel {

// While a file loads: a busy caption and the wait pointer, both restored when the guard
// goes, also when the load fails.
class BusyGuard {
 public:
  BusyGuard(QWidget* window, const QString& busyCaption);
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard();

 private:
  QWidget* window_;
  QString caption_;
};

}  // namespace quindarel
