/*
 * Holds the table's rows in a deque and serves them to the view by role. Each change to the deque
 * stands between the matching begin and end calls of the base class, which is how an attached view
 * keeps its selection and layout in step.
 */
#include "app/results_model.h"

#include <utility>

namespace morvanta {

ResultsModel::ResultsModel(QObject* parent) : QAbstractListModel(parent) {}

void ResultsModel::add_row(ResultRow row) {
  if (row_count() > kMaxRows - 1) {
    beginRemoveRows(QModelIndex(), 0, 0);
    rows_.pop_front();
    endRemoveRows();
  }
  // Read after the removal: a full table has dropped to 50 rows, so the new one goes in at 50.
  const int at = row_count();
  beginInsertRows(QModelIndex(), at, at);
  rows_.push_back(std::move(row));
  endInsertRows();
}

void ResultsModel::add_rows(std::deque<ResultRow> rows) {
  if (rows.empty()) return;
  // Every row is announced as inserted, as add_row() does, then the oldest beyond the
  // table's size go in one removal.
  const int at = row_count();
  // The last row number is inclusive: 3 rows added to 50 are announced as 50 to 52, and the 2
  // beyond the limit then leave as 0 to 1.
  beginInsertRows(QModelIndex(), at, at + static_cast<int>(rows.size()) - 1);
  for (ResultRow& row : rows) rows_.push_back(std::move(row));
  endInsertRows();
  const int drop = row_count() - kMaxRows;
  if (drop > 0) {
    beginRemoveRows(QModelIndex(), 0, drop - 1);
    rows_.erase(rows_.begin(), rows_.begin() + drop);
    endRemoveRows();
  }
}

void ResultsModel::clear() {
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  endResetModel();
}

QString ResultsModel::row_text(int index) const {
  const ResultRow& r = row(index);
  return r.email + QLatin1Char('\t') + row_status_text(r.kind) + QLatin1Char('\t') + r.details;
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
  // The list is flat, so a row has no children.
  return parent.isValid() ? 0 : row_count();
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  // row() does not check its index, so one past the end must stop here.
  if (!index.isValid() || index.row() >= row_count()) return {};
  const ResultRow& r = row(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case EmailRole:
      return r.email;
    case StatusRole:
      return row_status_text(r.kind);
    case DetailsRole:
    case Qt::ToolTipRole:  // the cell cuts long reasons short; the tooltip has them whole
      return r.details;
    case KindRole:
      return static_cast<int>(r.kind);
    default:
      return {};
  }
}

}  // namespace morvanta
