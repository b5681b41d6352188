#pragma once

#include <QPalette>
#include <QWidget>

namespace quindarel {

// A one-pixel horizontal line in a palette colour; two of them, shadow over light, make an
// etched rule that follows the desktop's colour scheme.
class RuleLine : public QWidget {
  Q_OBJECT

 public:
  RuleLine(QPalette::ColorRole role, QWidget* parent);

  QPalette::ColorRole role() const { return role_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPalette::ColorRole role_;
};

}  // namespace quindarel
