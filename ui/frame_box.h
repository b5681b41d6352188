#pragma once

#include <QGroupBox>

namespace quindarel {

// A group frame drawn the classic way: an etched rectangle whose top edge runs through the
// middle of the caption. The controls inside are placed from the frame's own top left corner
// and the design leaves the caption's upper half free, which a caption drawn above the frame
// would overlap.
class FrameBox : public QGroupBox {
  Q_OBJECT

 public:
  FrameBox(const QString& title, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quindarel
