#pragma once

#include <QStyledItemDelegate>
#include <optional>
#include <vector>

#include "engine/conv_settings.h"

namespace quindarel {

class LineListModel;

// What the previews show besides the text itself.
struct PreviewMode {
  // Each line as these choices would convert it; none: the line as it is.
  std::optional<ConvSettings> result;
  // Tabs, U+3000, trailing blanks, NBSP, zero-width characters and line ends as marks.
  bool blanks = false;
};

// How a row's line ended in its file, for the mark drawn after it.
enum class RowEnd { None, CrLf, Lf };

// A preview row as drawn: runs of the line's text, and marks drawn in a lighter colour: one
// for each LF inside the line (a lone LF stays in a line of a CR LF file), so that the whole
// line shows on one row, and with blanks, one for each blank that would not be seen.
struct RowPiece {
  QString text;
  bool mark = false;
};
std::vector<RowPiece> RowPieces(const QString& line, bool blanks = false,
                                RowEnd end = RowEnd::None);

// The marks drawn instead of characters: an LF inside a line (or, with blanks, an LF line
// end), a CR LF line end, a tab, U+3000, a trailing blank, NBSP and a zero-width character.
inline constexpr char16_t kLineFeedMark = u'\u21B5';
inline constexpr char16_t kLfMark = u'\u2193';
inline constexpr char16_t kTabMark = u'\u2192';
inline constexpr char16_t kIdeographicSpaceMark = u'\u25A1';
inline constexpr char16_t kBlankMark = u'\u00B7';
inline constexpr char16_t kNbspMark = u'\u00B0';
inline constexpr char16_t kZeroWidthMark = u'\u00A6';

// Draws the preview rows on one line each. Every row reports the width of the widest row, so
// a list that takes one row's size for all still scrolls sideways far enough. With a result
// mode, each row drawn is converted when it is drawn (rows off the screen cost nothing) and a
// row that the conversion changes has a tinted background.
class LineDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  LineDelegate(const LineListModel* model, QObject* parent);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  void SetMode(PreviewMode mode);
  const PreviewMode& Mode() const { return mode_; }
  // The row's text as the mode shows it, and whether that differs from the line.
  QString Shown(const QString& line, bool* changed = nullptr) const;

  // Across the pieces of line in font metrics fm, marks included.
  static int TextWidth(const QFontMetrics& fm, const QString& line);

 private:
  int PiecesWidth(const QFontMetrics& fm, const QString& shown) const;

  const LineListModel* model_;
  PreviewMode mode_;
  // The widest row measured last: which row, its text, its width.
  mutable int widestRow_ = -1;
  mutable QString widestText_;
  mutable int widestWidth_ = 0;
};

// The colour of marks: halfway between the text and its background.
QColor MarkColor(const QColor& text, const QColor& base);

}  // namespace quindarel
