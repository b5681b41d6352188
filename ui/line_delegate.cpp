/*
 * Draws and measures list rows whose text is split into plain runs and marks. Shown first converts
 * a line if the mode asks for it, RowPieces then splits the outcome, and paint and sizeHint both
 * add up the advances of those same pieces, so measured and drawn widths agree. The width of the
 * model's widest row is remembered between calls to sizeHint, and SetMode discards it.
 */
#include "ui/line_delegate.h"

#include <QApplication>
#include <QPainter>

#include "engine/line_stages.h"
#include "ui/line_list_model.h"

namespace quindarel {

namespace {

// The same margin Qt's common style leaves beside item text, so text drawn here starts where the
// style would have put it.
int Margin(const QStyleOptionViewItem& option) {
  const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
}

// These take no room on screen, so without a mark nothing would show that they are there.
bool IsZeroWidth(char16_t c) {
  return c == u'\u200B' || c == u'\u200C' || c == u'\u200D' || c == u'\u2060' || c == u'\uFEFF';
}

// The mark a character is drawn as with blanks shown; 0 for none.
char16_t BlankMark(char16_t c, bool trailing) {
  // These characters are marked wherever they stand; only U+0020 depends on its place, as blanks
  // between words are plain to see.
  if (c == u'\t') return kTabMark;
  if (c == u'\u3000') return kIdeographicSpaceMark;
  if (c == u'\u00A0') return kNbspMark;
  if (IsZeroWidth(c)) return kZeroWidthMark;
  if (c == u' ' && trailing) return kBlankMark;
  return 0;
}

// Empty text adds no piece, so two marks in a row have nothing between them.
void AddText(std::vector<RowPiece>& pieces, QStringView text) {
  if (text.empty()) return;
  if (!pieces.empty() && !pieces.back().mark) {
    pieces.back().text += text;
  } else {
    pieces.push_back({text.toString(), false});
  }
}

void AddMark(std::vector<RowPiece>& pieces, char16_t mark) {
  pieces.push_back({QString(QChar(mark)), true});
}

}  // namespace

// Each channel is the integer mean: black on white, 0 and 255, gives 127.
QColor MarkColor(const QColor& text, const QColor& base) {
  return {(text.red() + base.red()) / 2, (text.green() + base.green()) / 2,
          (text.blue() + base.blue()) / 2};
}

// With blanks, "a", a tab, "b" and two spaces in a CR LF file give trailingFrom 3 and the pieces
// "a", tab mark, "b", blank mark, blank mark, line end mark. An empty line gives only its end
// mark, or no piece at all without blanks.
std::vector<RowPiece> RowPieces(const QString& line, bool blanks, RowEnd end) {
  std::vector<RowPiece> pieces;
  // Trailing blanks are those after the last character that is not U+0020.
  qsizetype trailingFrom = line.size();
  while (trailingFrom > 0 && line[trailingFrom - 1] == u' ') --trailingFrom;
  qsizetype from = 0;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const char16_t c = line[i].unicode();
    // An LF inside the line gets a mark in either mode, or it would break the row. With blanks it
    // takes the LF mark, because the other one then stands for a CR LF line end.
    const char16_t mark = c == u'\n' ? (blanks ? kLfMark : kLineFeedMark)
                          : blanks   ? BlankMark(c, i >= trailingFrom)
                                     : 0;
    if (mark == 0) continue;
    // The run from the last mark up to this character goes in first, which keeps the pieces in
    // line order.
    AddText(pieces, QStringView(line).mid(from, i - from));
    AddMark(pieces, mark);
    from = i + 1;
  }
  AddText(pieces, QStringView(line).mid(from));
  if (blanks && end != RowEnd::None) AddMark(pieces, end == RowEnd::Lf ? kLfMark : kLineFeedMark);
  return pieces;
}

// Measures with RowPieces' defaults, so neither the mode nor the line end counts here; PiecesWidth
// is the one that follows the mode.
int LineDelegate::TextWidth(const QFontMetrics& fm, const QString& line) {
  int width = 0;
  for (const RowPiece& piece : RowPieces(line)) width += fm.horizontalAdvance(piece.text);
  return width;
}

LineDelegate::LineDelegate(const LineListModel* model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

void LineDelegate::SetMode(PreviewMode mode) {
  mode_ = std::move(mode);
  // The cache is keyed on the row and its unconverted text, neither of which a new mode changes,
  // so a stale width would otherwise be taken as valid.
  widestRow_ = -1;  // measured again in the new mode
}

QString LineDelegate::Shown(const QString& line, bool* changed) const {
  if (changed != nullptr) *changed = false;
  if (!mode_.result) return line;
  // The file run's own line plan, so what is shown is what a run would write.
  LineStages plan = LineStages::Preview(*mode_.result);
  const std::u16string read = line.toStdU16String();
  const LineStages::Output converted = plan.Convert(read);
  // Copied into a QString while plan and read still exist, so the result depends on neither.
  QString shown = QString::fromStdU16String(std::u16string(converted.text));
  if (changed != nullptr) *changed = shown != line;
  return shown;
}

int LineDelegate::PiecesWidth(const QFontMetrics& fm, const QString& shown) const {
  const RowEnd end = model_ ? model_->RowEnds() : RowEnd::None;
  int width = 0;
  for (const RowPiece& piece : RowPieces(shown, mode_.blanks, end))
    width += fm.horizontalAdvance(piece.text);
  return width;
}

void LineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // The line as stored: the option's text has its LFs turned into line separators already.
  bool changed = false;
  const QString line = Shown(index.data(Qt::DisplayRole).toString(), &changed);
  // With its text emptied, the style draws only the rest of the item, such as its background; the
  // text follows below, piece by piece.
  opt.text.clear();
  const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

  const QPalette::ColorGroup group =
      (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  const QColor text = opt.palette.color(group, QPalette::Text);
  const QColor base = opt.palette.color(group, QPalette::Base);
  if (changed) {
    // A row the conversion changes: a light tint of the selection colour behind it.
    QColor tint = opt.palette.color(group, QPalette::Highlight);
    tint.setAlpha(48);
    // Painted after the style's background, which would cover it, and before the text, which has
    // to stay on top. Alpha 48 of 255 lets the background show through.
    painter->fillRect(opt.rect, tint);
  }
  // Seen, but not read as part of the line.
  const QColor mark = MarkColor(text, base);
  const QFontMetrics fm(opt.font);
  painter->save();
  painter->setFont(opt.font);
  const QRect r = opt.rect.adjusted(Margin(opt), 0, 0, 0);
  // drawText at a point takes the baseline, not the top. In a row 20 high at top 0, a font of
  // height 16 and ascent 13 gives 2 + 13 = 15.
  const int baseline = r.top() + (r.height() - fm.height()) / 2 + fm.ascent();
  int x = r.left();
  const RowEnd end = model_ ? model_->RowEnds() : RowEnd::None;
  for (const RowPiece& piece : RowPieces(line, mode_.blanks, end)) {
    // Pieces that start past the right edge cannot be seen; one that only runs over it is still
    // drawn.
    if (x > r.right()) break;
    painter->setPen(piece.mark ? mark : text);
    painter->drawText(QPoint(x, baseline), piece.text);
    x += fm.horizontalAdvance(piece.text);
  }
  // The view uses the same painter for other rows, so the pen and font set here must not stay.
  painter->restore();
}

QSize LineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QFontMetrics fm(opt.font);
  const int height = std::max(QStyledItemDelegate::sizeHint(option, index).height(), fm.height());
  int width = PiecesWidth(fm, Shown(index.data(Qt::DisplayRole).toString()));
  const int widest = model_ ? model_->WidestRow() : -1;
  // Negative without a model or when the model names no widest row; the row's own width then
  // stands.
  if (widest >= 0) {
    const QString text = model_->Line(widest);
    // The text is compared as well as the number, because the same row can hold another line once
    // the model shows something else.
    if (widest != widestRow_ || text != widestText_) {
      widestRow_ = widest;
      widestText_ = text;
      widestWidth_ = PiecesWidth(fm, Shown(text));
    }
    // The row's own width still counts, since conversion or marks can make it wider than the
    // model's widest. A row of 40 beside a widest of 300, with a margin of 3, reports 306.
    width = std::max(width, widestWidth_);
  }
  return {width + 2 * Margin(opt), height};
}

}  // namespace quindarel
