/*
 * Moves or stretches registered widgets as their area grows, computing each rectangle from the
 * recorded one so that repeated resizes don't accumulate.
 */
#include "ui/client_area.h"

#include <QResizeEvent>

namespace quindarel {

ClientArea::ClientArea(QSize design, QWidget* parent) : QWidget(parent), design_(design) {
  setMinimumSize(design);
  resize(design);
}

void ClientArea::Follow(QWidget* w, Anchor anchor) {
  // The current geometry is recorded as the design one, so growth already in it would be added
  // again.
  followers_.push_back({w, anchor, w->geometry()});
  Place(followers_.back());
}

void ClientArea::Place(const Follower& f) const {
  // With a design width of 400, a width of 460 gives 60 and a narrower one 0.
  const int dx = std::max(0, width() - design_.width());
  const int dy = std::max(0, height() - design_.height());
  QRect r = f.design;
  switch (f.anchor) {
    case Anchor::Right:
      r.translate(dx, 0);
      break;
    case Anchor::Width:
      r.setWidth(r.width() + dx);
      break;
    case Anchor::Both:
      r.setSize(r.size() + QSize(dx, dy));
      break;
  }
  f.widget->setGeometry(r);
}

void ClientArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (const Follower& f : followers_) Place(f);
}

}  // namespace quindarel
