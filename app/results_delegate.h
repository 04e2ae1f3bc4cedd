#pragma once

#include <QColor>
#include <QStyledItemDelegate>

namespace morvanta {

// Draws one row of the results table as a 30-pixel frame with 2 pixels above and below, in
// the table-row colour of the current appearance, with three cells: the address (the free
// width, 10 pixels at the sides), the status (100 pixels, centred, Roboto 12 bold, green for
// "VALID" and red for anything else) and the details (details_width(), 5 pixels at the
// sides).
class ResultsDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ResultsDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Height of a row's frame and the space above and below it, in pixels.
inline constexpr int kRowHeight = 30;
inline constexpr int kRowSpacing = 2;
// Widths of the status and details cells, and their padding at the sides, in pixels.
inline constexpr int kStatusWidth = 100;
inline constexpr int kDetailsWidth = 250;
inline constexpr int kCellPadding = 5;
inline constexpr int kEmailPadding = 10;
// The share of a row's free width (beside the status cell) that the details take once it
// is more than kDetailsWidth: a wider window shows more of each reason.
inline constexpr int kDetailsShareDivisor = 3;

// Returns the width of the details cell in a row `row_width` pixels wide: kDetailsWidth, or
// a third of the width beside the status cell when that is more. Never fails.
constexpr int details_width(int row_width) noexcept {
  const int free = row_width - kStatusWidth - 4 * kCellPadding - 2 * kEmailPadding;
  return free / kDetailsShareDivisor > kDetailsWidth ? free / kDetailsShareDivisor : kDetailsWidth;
}

}  // namespace morvanta
