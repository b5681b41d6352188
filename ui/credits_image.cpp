/*
 * Splits the text into lines once, then measures and paints them with the same font metrics, so a
 * picture of the measured extent has a full line height for each.
 */
#include "ui/credits_image.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <cmath>

namespace quindarel {

CreditsImage::CreditsImage(QString text, QFont font)
    : lines_(text.split(QChar(u'\r'))), font_(std::move(font)) {}

QSize CreditsImage::TextExtent() const {
  const QFontMetrics metrics(font_);
  int width = 0;
  for (const QString& line : lines_) width = std::max(width, metrics.horizontalAdvance(line));
  return {width, metrics.height() * static_cast<int>(lines_.size())};
}

QPixmap CreditsImage::Render(QSize size, qreal devicePixelRatio, QColor ink, QColor paper) const {
  // Rounded up so a fractional ratio cuts nothing off: 101 wide at 1.25 is 126.25, hence 127.
  QPixmap pixmap(static_cast<int>(std::ceil(size.width() * devicePixelRatio)),
                 static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(paper);
  QPainter painter(&pixmap);
  painter.setFont(font_);
  painter.setPen(ink);
  const QFontMetrics metrics(font_);
  int y = 0;
  for (const QString& line : lines_) {
    // drawText takes the baseline, so the ascent brings the line's top to y.
    painter.drawText(QPoint(0, y + metrics.ascent()), line);
    y += metrics.height();
  }
  return pixmap;
}

}  // namespace quindarel
