/*
 * Draws and scrolls rows that all have one height, so a row's place follows from its number and
 * the scroll bars alone. The vertical bar counts rows, the horizontal one pixels, and painting,
 * hit testing and visualRect all work from these two values. Measure takes the row height and
 * content width from the delegate; updateGeometries turns them into scroll ranges, so it has to
 * run after Measure whenever the rows change. Several overrides call QAbstractItemView directly,
 * passing over QListView and its per-row layout.
 */
#include "ui/preview_list.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>

namespace quindarel {

PreviewList::PreviewList(QWidget* parent) : QListView(parent) {
  setUniformItemSizes(true);
  setVerticalScrollMode(ScrollPerItem);
}

int PreviewList::Rows() const { return model() != nullptr ? model()->rowCount(rootIndex()) : 0; }

int PreviewList::RowHeight() const {
  // Before a measurement the font's height stands in. The result is at least 1 because callers
  // divide by it.
  return rowHeight_ > 0 ? rowHeight_ : std::max(1, fontMetrics().height());
}

int PreviewList::RowsShown() const { return std::max(1, viewport()->height() / RowHeight()); }

void PreviewList::Measure() {
  // Cleared first, so an emptied list falls back to the font's height and has nothing to scroll
  // sideways.
  rowHeight_ = 0;
  contentWidth_ = 0;
  if (Rows() == 0 || itemDelegate() == nullptr) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // Every row reports the widest row's width, so the first one tells the list's width.
  const QSize hint = itemDelegate()->sizeHint(option, model()->index(0, 0, rootIndex()));
  rowHeight_ = std::max(1, hint.height());
  contentWidth_ = std::max(0, hint.width());
}

// With the bar at 10 and rows 18 pixels high, row 12 lies at y = 36 and row 5 at y = -90.
QRect PreviewList::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model() || index.row() >= Rows()) return {};
  // Rows far off the screen are still placed, below or above it, without overflowing.
  const long long rows = index.row() - verticalScrollBar()->value();
  // Half the int range leaves room to add the row's height to y without overflow.
  const long long y = std::clamp<long long>(rows * RowHeight(), INT_MIN / 2, INT_MAX / 2);
  const int width = std::max(contentWidth_, viewport()->width());
  return {-horizontalOffset(), static_cast<int>(y), width, RowHeight()};
}

QModelIndex PreviewList::indexAt(const QPoint& point) const {
  // Negative positions are turned away first: -5 / 18 is 0 in integer division and would hit the
  // top row.
  if (point.y() < 0 || point.x() + horizontalOffset() < 0) return {};
  const long long row = verticalScrollBar()->value() + point.y() / RowHeight();
  if (row >= Rows()) return {};
  return model()->index(static_cast<int>(row), 0, rootIndex());
}

// With 20 rows shown, bringing row 50 to the bottom sets the bar to 31, so rows 31 to 50 are in
// view; centring it gives 40. Targets outside the range need no check, as setValue limits them.
// EnsureVisible moves the bar only when the row is out of view, and then no further than needed.
void PreviewList::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.row() >= Rows()) return;
  QScrollBar* bar = verticalScrollBar();
  const int row = index.row();
  const int shown = RowsShown();
  switch (hint) {
    case PositionAtTop:
      bar->setValue(row);
      break;
    case PositionAtBottom:
      bar->setValue(row - shown + 1);
      break;
    case PositionAtCenter:
      bar->setValue(row - shown / 2);
      break;
    case EnsureVisible:
      if (row < bar->value()) {
        bar->setValue(row);
      } else if (row >= bar->value() + shown) {
        bar->setValue(row - shown + 1);
      }
      break;
  }
}

void PreviewList::doItemsLayout() {
  Measure();
  // Not the list's own layout, which keeps a position for every row.
  QAbstractItemView::doItemsLayout();
}

void PreviewList::updateGeometries() {
  const int shown = RowsShown();
  QScrollBar* v = verticalScrollBar();
  v->setSingleStep(1);
  v->setPageStep(shown);
  // 100 rows with 20 shown give 0 to 80, so the last page ends on the last row. A partly visible
  // row is not counted in shown, which lets the last row be seen whole.
  v->setRange(0, std::max(0, Rows() - shown));
  QScrollBar* h = horizontalScrollBar();
  h->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
  h->setPageStep(viewport()->width());
  h->setRange(0, std::max(0, contentWidth_ - viewport()->width()));
  QAbstractItemView::updateGeometries();
}

void PreviewList::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const int rows = Rows();
  if (rows == 0 || itemDelegate() == nullptr) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const int top = verticalScrollBar()->value();
  const int height = RowHeight();
  const QRect area = event->rect();
  // Only rows touching the exposed area are drawn, which is what keeps a huge list cheap. With top
  // at 10 and rows 18 high, an area from y = 36 to 71 gives rows 12 and 13.
  const int from = top + std::max(0, area.top() / height);
  const int to =
      std::min<long long>(rows - 1, top + static_cast<long long>(area.bottom()) / height);
  const bool enabled = isEnabled();
  for (int row = from; row <= to; ++row) {
    const QModelIndex index = model()->index(row, 0, rootIndex());
    option.rect = visualRect(index);
    // One option serves all rows, so state and the Alternate feature are set anew each time;
    // otherwise a row would inherit them from the one before.
    option.state = QStyle::State_None;
    if (enabled) option.state |= QStyle::State_Enabled;
    // Striping goes by the row's number in the model, so the stripes move with the text when
    // scrolling.
    if (row % 2 == 1 && alternatingRowColors()) {
      option.features |= QStyleOptionViewItem::Alternate;
    } else {
      option.features &= ~QStyleOptionViewItem::Alternate;
    }
    itemDelegate()->paint(&painter, option, index);
  }
}

void PreviewList::keyPressEvent(QKeyEvent* event) {
  QScrollBar* v = verticalScrollBar();
  QScrollBar* h = horizontalScrollBar();
  // Ctrl and the keypad flag make no difference, so Ctrl+Up scrolls like Up; with Shift or Alt
  // held the key is not taken.
  const bool plain = (event->modifiers() & ~(Qt::ControlModifier | Qt::KeypadModifier)) == 0;
  QScrollBar* bar = v;
  QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
  if (plain) {
    switch (event->key()) {
      case Qt::Key_Up:
        action = QAbstractSlider::SliderSingleStepSub;
        break;
      case Qt::Key_Down:
        action = QAbstractSlider::SliderSingleStepAdd;
        break;
      case Qt::Key_PageUp:
        action = QAbstractSlider::SliderPageStepSub;
        break;
      case Qt::Key_PageDown:
        action = QAbstractSlider::SliderPageStepAdd;
        break;
      case Qt::Key_Home:
        action = QAbstractSlider::SliderToMinimum;
        break;
      case Qt::Key_End:
        action = QAbstractSlider::SliderToMaximum;
        break;
      case Qt::Key_Left:
        bar = h;
        action = QAbstractSlider::SliderSingleStepSub;
        break;
      case Qt::Key_Right:
        bar = h;
        action = QAbstractSlider::SliderSingleStepAdd;
        break;
      default:
        break;
    }
  }
  if (action == QAbstractSlider::SliderNoAction) {
    // An ignored key goes on to the parent widget.
    event->ignore();
    return;
  }
  // The bar applies the step sizes set in updateGeometries and stops at its ends.
  bar->triggerAction(action);
  event->accept();
}

void PreviewList::resizeEvent(QResizeEvent* event) {
  QAbstractItemView::resizeEvent(event);
  // The page step and both ranges depend on the viewport's size; the measured row sizes do not, so
  // Measure is not repeated.
  updateGeometries();
}

// The vertical delta is in rows, not pixels, so it cannot be used to shift the picture; everything
// visible is repainted.
void PreviewList::scrollContentsBy(int, int) { viewport()->update(); }

void PreviewList::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  // The widest row may be among the new ones.
  Measure();
  updateGeometries();
  viewport()->update();
}

void PreviewList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

// The row height and content width stay as last measured, even when the changed text is wider.
void PreviewList::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                              const QList<int>& roles) {
  QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

int PreviewList::horizontalOffset() const { return horizontalScrollBar()->value(); }

// Pixels, unlike the bar's own value: row 100 at 18 pixels a row gives 1800. The product is formed
// in 64 bits and capped, as many rows could exceed an int.
int PreviewList::verticalOffset() const {
  return static_cast<int>(std::min<long long>(
      static_cast<long long>(verticalScrollBar()->value()) * RowHeight(), INT_MAX / 2));
}

QModelIndex PreviewList::moveCursor(CursorAction, Qt::KeyboardModifiers) {
  return currentIndex();  // nothing to select or step through
}

void PreviewList::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}

QRegion PreviewList::visualRegionForSelection(const QItemSelection&) const { return {}; }

bool PreviewList::isIndexHidden(const QModelIndex&) const { return false; }

QSize PreviewList::viewportSizeHint() const { return QAbstractItemView::viewportSizeHint(); }

}  // namespace quindarel
