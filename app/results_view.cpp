#include "app/results_view.h"

#include <QItemSelectionModel>

namespace morvanta {

void ResultsView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  QItemSelectionModel* selection = selectionModel();
  const auto leaves = [&](const QModelIndex& index) {
    return index.isValid() && index.parent() == parent && index.row() >= start &&
           index.row() <= end;
  };
  bool chosen_row_leaves = leaves(currentIndex());
  for (const QModelIndex& index : selection->selectedIndexes()) chosen_row_leaves |= leaves(index);
  // With no current row left, the view has nothing to move the selection to.
  if (chosen_row_leaves) selection->clear();
  QListView::rowsAboutToBeRemoved(parent, start, end);
}

}  // namespace morvanta
