#pragma once

#include <QListView>

namespace morvanta {

// The results table's view. A selection stays on the row the user chose while that row is
// shown, and clears when the row leaves the table: a plain list view in single selection
// moves it to the next row instead, so that during a run it would wander from row to row.
class ResultsView : public QListView {
  Q_OBJECT

 public:
  using QListView::QListView;

 protected:
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
};

}  // namespace morvanta
