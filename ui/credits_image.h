#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace quindarel {

// The credits block's picture: the text printed once, line by line from the top left corner,
// a new line at each CR, in the given colours. Painted once and kept, so scrolling only moves
// the picture.
class CreditsImage {
 public:
  CreditsImage(QString text, QFont font);

  // The size the printed lines need, in device-independent pixels.
  QSize TextExtent() const;
  QPixmap Render(QSize size, qreal devicePixelRatio, QColor ink, QColor paper) const;

 private:
  QStringList lines_;
  QFont font_;
};

}  // namespace quindarel
