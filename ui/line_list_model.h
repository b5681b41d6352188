#pragma once

#include <QAbstractListModel>

#include "ui/line_store.h"

namespace quindarel {

// The rows of the file preview; a row is decoded only when the view asks to draw it.
class LineListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit LineListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void SetLines(LineStore lines);
  // Adds lines after the last row, as a load hands them over.
  void AppendLines(LineStore lines);
  void Clear();
  QString Line(int row) const;
  // The row likely to be drawn widest; -1 when there are none.
  int WidestRow() const;

 private:
  LineStore lines_;
};

}  // namespace quindarel
