/*
 * Stacks two arrow buttons and passes their clicks on as upClicked and downClicked, keeping no
 * number itself.
 */
#include "ui/up_down.h"

#include <QToolButton>

namespace quindarel {

namespace {

QToolButton* MakeArrow(Qt::ArrowType arrow, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setArrowType(arrow);
  // A click leaves the keyboard focus where it was.
  button->setFocusPolicy(Qt::NoFocus);
  // Held down, a spinner keeps stepping.
  button->setAutoRepeat(true);
  button->setAutoRaise(false);
  return button;
}

}  // namespace

UpDown::UpDown(QWidget* parent)
    : QWidget(parent), up_(MakeArrow(Qt::UpArrow, this)), down_(MakeArrow(Qt::DownArrow, this)) {
  up_->setObjectName("up");
  down_->setObjectName("down");
  connect(up_, &QToolButton::clicked, this, &UpDown::upClicked);
  connect(down_, &QToolButton::clicked, this, &UpDown::downClicked);
}

void UpDown::resizeEvent(QResizeEvent*) {
  const int upHeight = height() / 2;
  up_->setGeometry(0, 0, width(), upHeight);
  // Takes what the halving left over: a height of 21 splits into 10 and 11.
  down_->setGeometry(0, upHeight, width(), height() - upHeight);
}

}  // namespace quindarel
