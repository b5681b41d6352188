/*
 * Draws preview rows and measures them from the same pieces: RowPieces splits a line at its LFs,
 * TextWidth adds up the pieces' advances, and paint moves along by those same advances, so the
 * measured width matches what is drawn. sizeHint also asks the model for its widest row and
 * remembers that row's measurement between calls.
 */
#include "ui/line_delegate.h"

#include <QApplication>
#include <QPainter>

#include "ui/line_list_model.h"

namespace quindarel {

namespace {

const QString kMark = QString(QChar(kLineFeedMark));

int Margin(const QStyleOptionViewItem& option) {
  const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
}

}  // namespace

// For "ab" followed by an LF the result is "ab" and a mark: from becomes 3, the line's size, and
// the last pass adds nothing. An empty line gives no pieces.
std::vector<RowPiece> RowPieces(const QString& line) {
  std::vector<RowPiece> pieces;
  qsizetype from = 0;
  while (from <= line.size()) {
    const qsizetype lf = line.indexOf(QChar(u'\n'), from);
    const qsizetype end = lf < 0 ? line.size() : lf;
    if (end > from) pieces.push_back({line.mid(from, end - from), false});
    if (lf < 0) break;
    pieces.push_back({kMark, true});
    from = lf + 1;
  }
  return pieces;
}

int LineDelegate::TextWidth(const QFontMetrics& fm, const QString& line) {
  int width = 0;
  for (const RowPiece& piece : RowPieces(line)) width += fm.horizontalAdvance(piece.text);
  return width;
}

LineDelegate::LineDelegate(const LineListModel* model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

void LineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // The line as stored: the option's text has its LFs turned into line separators already.
  const QString line = index.data(Qt::DisplayRole).toString();
  // With the text emptied, the style draws only the rest of the item, such as its background; the
  // text follows below, piece by piece.
  opt.text.clear();
  const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

  const QPalette::ColorGroup group =
      (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  const QColor text = opt.palette.color(group, QPalette::Text);
  const QColor base = opt.palette.color(group, QPalette::Base);
  // Halfway between text and background: seen, but not read as part of the line.
  const QColor mark((text.red() + base.red()) / 2, (text.green() + base.green()) / 2,
                    (text.blue() + base.blue()) / 2);
  const QFontMetrics fm(opt.font);
  painter->save();
  painter->setFont(opt.font);
  const QRect r = opt.rect.adjusted(Margin(opt), 0, 0, 0);
  // Centres the text vertically: in a row 20 high, a font of height 16 and ascent 12 puts the
  // baseline 2 + 12 = 14 below the top.
  const int baseline = r.top() + (r.height() - fm.height()) / 2 + fm.ascent();
  int x = r.left();
  for (const RowPiece& piece : RowPieces(line)) {
    if (x > r.right()) break;
    painter->setPen(piece.lineFeed ? mark : text);
    painter->drawText(QPoint(x, baseline), piece.text);
    x += fm.horizontalAdvance(piece.text);
  }
  painter->restore();
}

QSize LineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QFontMetrics fm(opt.font);
  const int height = std::max(QStyledItemDelegate::sizeHint(option, index).height(), fm.height());
  int width = TextWidth(fm, index.data(Qt::DisplayRole).toString());
  const int widest = model_ ? model_->WidestRow() : -1;
  if (widest >= 0) {
    const QString text = model_->Line(widest);
    // The row number alone is not enough, since the same row can hold other text once the model
    // shows something else. Measuring is skipped only when both match.
    if (widest != widestRow_ || text != widestText_) {
      widestRow_ = widest;
      widestText_ = text;
      widestWidth_ = TextWidth(fm, text);
    }
    width = std::max(width, widestWidth_);
  }
  // The margin is counted for both sides, while paint insets only the left one.
  return {width + 2 * Margin(opt), height};
}

}  // namespace quindarel
