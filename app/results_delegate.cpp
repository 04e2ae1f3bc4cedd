/*
 * Paints one row of the results table and gives the view its height. Painting goes from back to
 * front: the rounded frame, the outline of a selected row, then the three texts, which are read
 * from the model by role. The cells are laid out from the right edge, each placed from the one
 * before.
 */
#include "app/results_delegate.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QStyle>

#include "app/fonts.h"
#include "app/results_model.h"
#include "app/theme.h"

namespace morvanta {

namespace {
constexpr double kStatusFontPoints = 12;
}

ResultsDelegate::ResultsDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize ResultsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // The spacing counted here is taken off again in paint(): a 34-pixel row leaves a 30-pixel
  // frame.
  return QSize(option.rect.width(), kRowHeight + 2 * kRowSpacing);
}

void ResultsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  const Appearance appearance = appearance_mode();
  const Theme& theme = current_theme();
  const QRect frame = option.rect.adjusted(0, kRowSpacing, 0, -kRowSpacing);

  // The view's painter is handed back as it came: restore() undoes the hint, fonts and pens set
  // below.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(frame), kFrameCornerRadius, kFrameCornerRadius);
  painter->fillPath(path, theme.table_row.pick(appearance));
  // The selected row, the one Ctrl+C copies, is outlined.
  if (option.state.testFlag(QStyle::State_Selected)) {
    QPainterPath outline;
    // The 2-pixel pen is centred on its path, so an inset of 1 keeps the stroke within the frame.
    outline.addRoundedRect(QRectF(frame).adjusted(1, 1, -1, -1), kFrameCornerRadius,
                           kFrameCornerRadius);
    painter->strokePath(outline, QPen(theme.focus.pick(appearance), 2));
  }

  // Cells from the right: details, then status; the address takes what is left.
  const int details_right = frame.right() - kCellPadding;
  // In a frame 800 pixels wide from x = 0, the details get 250 pixels (545 to 794), the status 435
  // to 534 and the address 410 pixels from x = 10. QRect::right() is the last pixel inside, hence
  // the + 1 below.
  const int details_cell = details_width(frame.width());
  const QRect details(details_right - details_cell + 1, frame.top(), details_cell, frame.height());
  const QRect status(details.left() - kCellPadding - kCellPadding - kStatusWidth, frame.top(),
                     kStatusWidth, frame.height());
  // Below a frame width of 390 the address has no room left, and the clamp keeps its width from
  // going negative.
  const QRect email(
      frame.left() + kEmailPadding, frame.top(),
      std::max(0, status.left() - kCellPadding - kEmailPadding - frame.left() - kEmailPadding),
      frame.height());

  const QColor text = theme.text.pick(appearance);
  const QFont font = option.font;
  const QFontMetrics metrics(font);
  painter->setFont(font);
  painter->setPen(text);
  painter->drawText(email, Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(index.data(ResultsModel::EmailRole).toString(),
                                       Qt::ElideRight, email.width()));
  painter->drawText(details, Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(index.data(ResultsModel::DetailsRole).toString(),
                                       Qt::ElideRight, details.width()));

  const QString status_text = index.data(ResultsModel::StatusRole).toString();
  // The text is measured with this bold font, not the row's metrics, so that the cut fits what is
  // drawn.
  const QFont status_font = roboto(kStatusFontPoints, true);
  painter->setFont(status_font);
  painter->setPen(row_status_colour(
      static_cast<RowKind>(index.data(ResultsModel::KindRole).toInt()), appearance));
  painter->drawText(
      status, Qt::AlignCenter,
      QFontMetrics(status_font).elidedText(status_text, Qt::ElideRight, status.width()));
  painter->restore();
}

}  // namespace morvanta
