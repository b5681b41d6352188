#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>
#include <vector>

namespace quindarel {

// The main window's client area: its controls stand at their design places while it has its
// design size, which is also the least it may have. Made larger, the controls named to it
// follow its right edge or grow with it, and the others stay where they are.
class ClientArea : public QWidget {
  Q_OBJECT

 public:
  enum class Anchor {
    Right,  // keeps its distance from the top right corner
    Width,  // grows sideways with the area
    Both,   // grows sideways and downwards
  };

  ClientArea(QSize design, QWidget* parent);

  // From now on w follows the area's size as anchor says, from where it stands now.
  void Follow(QWidget* w, Anchor anchor);
  QSize sizeHint() const override { return design_; }
  QSize minimumSizeHint() const override { return design_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Follower {
    QWidget* widget;
    Anchor anchor;
    QRect design;
  };
  void Place(const Follower& f) const;

  QSize design_;
  std::vector<Follower> followers_;
};

}  // namespace quindarel
