/*
 * Turns the run's statuses and verdicts, and an import's percentage, into the words and colours
 * shown on the screen. The functions keep no state. A verdict is first reduced to a RowKind, and
 * the table's text and colour are both chosen from that kind.
 */
#include "app/status_texts.h"

namespace morvanta {

StatusLine status_line(const RunStatus& status) {
  using Kind = RunStatus::Kind;
  switch (status.kind) {
    case Kind::ready:
      return {QStringLiteral("Ready"), QStringLiteral("gray")};
    case Kind::verifying:
      // Only this status uses the worker count: 8 workers give "Verifying with 8 threads...".
      return {QStringLiteral("Verifying with %1 threads...").arg(status.workers),
              QStringLiteral("orange")};
    case Kind::paused:
      return {QStringLiteral("Paused"), QStringLiteral("orange")};
    case Kind::resuming:
      return {QStringLiteral("Resuming..."), QStringLiteral("blue")};
    case Kind::network_lost:
      return {QStringLiteral("Network Lost. Paused..."), QStringLiteral("red")};
    case Kind::verifying_again:
      return {QStringLiteral("Verifying..."), QStringLiteral("orange")};
    case Kind::stopped:
      return {QStringLiteral("Stopped"), QStringLiteral("red")};
    case Kind::complete:
      return {QStringLiteral("Verification Complete"), QStringLiteral("green")};
  }
  // A kind without a case above ends here, with an empty text and colour.
  return {};
}

RowKind row_kind(const Verdict& verdict) {
  return verdict.valid() ? RowKind::valid : RowKind::invalid;
}

QString row_status_text(RowKind kind) {
  switch (kind) {
    case RowKind::valid:
      return QStringLiteral("VALID");
    case RowKind::invalid:
      return QStringLiteral("INVALID");
    case RowKind::info:
      return QStringLiteral("INFO");
  }
  return {};
}

// Going through row_kind() means that a verdict never reads "INFO".
QString row_status_text(const Verdict& verdict) { return row_status_text(row_kind(verdict)); }

QColor row_status_colour(RowKind kind, Appearance appearance) {
  // An info row is red too, as only valid is singled out.
  return text_colour(kind == RowKind::valid ? QStringLiteral("green") : QStringLiteral("red"),
                     appearance);
}

StatusLine import_progress_line(int percent) {
  // arg() replaces %1 and leaves the last percent sign: 40 gives "Importing... 40%".
  return {QStringLiteral("Importing... %1%").arg(percent), QStringLiteral("orange")};
}

QString complete_title() { return QStringLiteral("Complete"); }

QString finished_verifying_text(std::size_t total) {
  return QStringLiteral("Finished verifying %1 emails.").arg(total);
}

}  // namespace morvanta
