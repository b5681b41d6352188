#pragma once

#include <QStyledItemDelegate>
#include <vector>

namespace quindarel {

class LineListModel;

// A preview row as drawn: runs of the line's text, and a mark for each LF inside the line
// (a lone LF stays in a line of a CR LF file), so that the whole line shows on one row.
struct RowPiece {
  QString text;
  bool lineFeed = false;
};
std::vector<RowPiece> RowPieces(const QString& line);

// The mark an LF inside a row is drawn as, in a lighter colour than the text.
inline constexpr char16_t kLineFeedMark = u'\u21B5';

// Draws the preview rows on one line each. Every row reports the width of the widest row, so
// a list that takes one row's size for all still scrolls sideways far enough.
class LineDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  LineDelegate(const LineListModel* model, QObject* parent);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Across the pieces of line in font metrics fm, marks included.
  static int TextWidth(const QFontMetrics& fm, const QString& line);

 private:
  const LineListModel* model_;
  // The widest row measured last: which row, its text, its width.
  mutable int widestRow_ = -1;
  mutable QString widestText_;
  mutable int widestWidth_ = 0;
};

}  // namespace quindarel
