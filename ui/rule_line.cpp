/*
 * Fills the widget with the palette's colour for role_, looked up at each paint; mouse events pass
 * through.
 */
#include "ui/rule_line.h"

#include <QPainter>

namespace quindarel {

RuleLine::RuleLine(QPalette::ColorRole role, QWidget* parent) : QWidget(parent), role_(role) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RuleLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(role_));
}

}  // namespace quindarel
