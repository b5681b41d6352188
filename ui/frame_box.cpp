/*
 * Paints a group frame by hand, without calling the base class's painting: two offset rectangles
 * give the etched line, then the caption goes over a patch of background that interrupts it.
 */
#include "ui/frame_box.h"

#include <QPainter>

namespace quindarel {

FrameBox::FrameBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

void FrameBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics = fontMetrics();
  const int top = metrics.height() / 2;
  const int w = width();
  const int h = height();

  painter.setPen(palette().color(QPalette::Dark));
  // A rectangle drawn this way covers one pixel more than the width given, so this one ends at
  // column w - 2 and the light one, shifted by 1, at w - 1, the last.
  painter.drawRect(0, top, w - 2, h - top - 2);
  painter.setPen(palette().color(QPalette::Light));
  painter.drawRect(1, top + 1, w - 2, h - top - 2);

  const QString caption = title();
  if (caption.isEmpty()) return;
  const int textLeft = 8;
  const QRect textRect(textLeft, 0, metrics.horizontalAdvance(caption), metrics.height());
  painter.fillRect(textRect.adjusted(-2, 0, 2, 0), palette().color(backgroundRole()));
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption);
}

}  // namespace quindarel
