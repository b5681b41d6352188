#pragma once

#include <QAbstractListModel>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "textio/line_index.h"
#include "ui/line_delegate.h"
#include "ui/line_store.h"

namespace quindarel {

// The rows of the file preview, one a line of the file that a LineIndex is finding the lines
// of. Rows are added as the index knows more lines; a row's text is made only when the view
// asks for it, from the file, a page of rows at a time, and the last few pages are kept.
class LineListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit LineListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Shows the lines of index, as many as it knows now; Update shows the ones found since.
  void Show(std::shared_ptr<const LineIndex> index);
  void Clear();
  void Update();
  // From any thread: the index knows more lines; Update runs soon on the model's thread.
  void UpdateSoon();

  QString Line(int row) const;
  // How the file's lines end, as far as known; None while no file is shown.
  RowEnd RowEnds() const;
  // The file shown, as far as known; none while no file is shown.
  std::optional<TextFormat> Format() const;
  // The row likely to be drawn widest; -1 when there are none.
  int WidestRow() const;

 private:
  struct Page {
    std::int64_t first = 0;
    LineStore rows;
    bool whole = false;  // no more rows will join it
  };
  const Page* PageOf(int row) const;

  std::shared_ptr<const LineIndex> index_;
  std::uint64_t generation_ = 0;
  int rows_ = 0;
  int widest_ = -1;
  mutable std::deque<Page> pages_;  // the page used last first
  std::atomic<bool> updatePending_{false};
};

}  // namespace quindarel
