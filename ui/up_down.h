#pragma once

#include <QWidget>

class QToolButton;

namespace quindarel {

// A small up-down spinner without a value of its own: it only reports its arrows, and the
// window decides what a click does to the number beside it.
class UpDown : public QWidget {
  Q_OBJECT

 public:
  explicit UpDown(QWidget* parent = nullptr);

  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }

 signals:
  void upClicked();
  void downClicked();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton* up_;
  QToolButton* down_;
};

}  // namespace quindarel
