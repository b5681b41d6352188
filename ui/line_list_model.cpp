#include "ui/line_list_model.h"

#include <limits>

namespace quindarel {

LineListModel::LineListModel(QObject* parent) : QAbstractListModel(parent) {}

int LineListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // A view counts rows in int; anything beyond that cannot be shown anyway.
  constexpr std::size_t kMax = std::numeric_limits<int>::max();
  return static_cast<int>(std::min(lines_.size(), kMax));
}

QVariant LineListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  return Line(index.row());
}

Qt::ItemFlags LineListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

void LineListModel::SetLines(LineStore lines) {
  beginResetModel();
  lines_ = std::move(lines);
  endResetModel();
}

void LineListModel::AppendLines(LineStore lines) {
  const int before = rowCount();
  const std::size_t after = lines_.size() + lines.size();
  constexpr std::size_t kMax = std::numeric_limits<int>::max();
  const int shown = static_cast<int>(std::min(after, kMax));
  if (shown == before) {
    lines_.Splice(std::move(lines));
    return;
  }
  beginInsertRows(QModelIndex(), before, shown - 1);
  lines_.Splice(std::move(lines));
  endInsertRows();
}

int LineListModel::WidestRow() const {
  const int rows = rowCount();
  if (rows == 0) return -1;
  return static_cast<int>(std::min(lines_.WidestRow(), static_cast<std::size_t>(rows - 1)));
}

void LineListModel::Clear() { SetLines(LineStore()); }

QString LineListModel::Line(int row) const {
  const std::string_view bytes = lines_[static_cast<std::size_t>(row)];
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace quindarel
