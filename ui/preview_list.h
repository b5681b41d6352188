#pragma once

#include <QListView>

namespace quindarel {

// The file preview's list: rows of one height, one a line, laid out by arithmetic instead of
// a position kept for every row, so that a file of any number of lines costs the list
// nothing per line and rows can be added while it is shown. It scrolls a row at a time
// downwards and by pixels sideways, as far as the widest row needs, and the keys scroll it.
class PreviewList : public QListView {
  Q_OBJECT

 public:
  explicit PreviewList(QWidget* parent = nullptr);

  QRect visualRect(const QModelIndex& index) const override;
  QModelIndex indexAt(const QPoint& point) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  void doItemsLayout() override;
  // Typing searches nothing: that would read every row of a big file.
  void keyboardSearch(const QString&) override {}

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The arrows, PgUp, PgDn, Home and End scroll; there is nothing to select.
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void updateGeometries() override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  QSize viewportSizeHint() const override;

 private:
  int Rows() const;
  int RowHeight() const;
  // Rows that fit the viewport whole (at least one).
  int RowsShown() const;
  // Measures the rows' height and the width of the widest row again.
  void Measure();

  int rowHeight_ = 0;
  int contentWidth_ = 0;
};

}  // namespace quindarel
