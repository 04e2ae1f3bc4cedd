#pragma once

#include <cstddef>
#include <deque>

#include <QAbstractListModel>
#include <QString>

#include "app/status_texts.h"

namespace morvanta {

// One row of the results table. Its status text ("VALID", "INVALID" or "INFO") is made
// from its kind when it is shown (row_status_text).
struct ResultRow {
  QString email;    // the address, or "System" for the import row
  QString details;  // the verdict's message, or the import's note
  RowKind kind = RowKind::info;

  friend bool operator==(const ResultRow&, const ResultRow&) = default;
};

// The rows of the results table: a buffer of at most 51 rows, oldest first. Adding a row to
// a full buffer drops the oldest one, so a long run costs the same per verdict as a short
// one and the view never holds more than 51 rows.
class ResultsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // Most rows the table holds.
  static constexpr int kMaxRows = 51;

  // StatusRole gives the row's status text, KindRole its RowKind as an int.
  enum Role { EmailRole = Qt::UserRole + 1, StatusRole, DetailsRole, KindRole };

  explicit ResultsModel(QObject* parent = nullptr);

  // Appends `row` at the bottom, first dropping the oldest row when the table already holds
  // more than 50. Throws only std::bad_alloc.
  void add_row(ResultRow row);
  // Appends `rows` at the bottom in their order, then drops the oldest rows beyond
  // kMaxRows: the table ends as add_row() of each in turn leaves it, with one insertion
  // and one removal for the view. Throws only std::bad_alloc.
  void add_rows(std::deque<ResultRow> rows);

  // Removes every row. Throws only std::bad_alloc.
  void clear();

  // Returns row `index` (0 is the oldest); the index must be below row_count().
  const ResultRow& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }

  // Returns row `index` as copied to the clipboard: "email<TAB>status<TAB>details". The
  // index must be below row_count().
  QString row_text(int index) const;

  // Returns the number of rows.
  int row_count() const { return static_cast<int>(rows_.size()); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::deque<ResultRow> rows_;
};

}  // namespace morvanta
