#include "app/status_texts.h"

StatusLine status_line(const RunStatus& status) {
  using Kind = RunStatus::Kind;
  switch (status.kind) {
    case Kind::ready:
      return {QStringLiteral("Ready"), QStringLiteral("gray")};
    case Kind::verifying:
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
  return {};
}

QString row_status_text(const Verdict& verdict) {
  return verdict.status ? QStringLiteral("VALID") : QStringLiteral("INVALID");
}

QString complete_title() { return QStringLiteral("Complete"); }

QString finished_verifying_text(std::size_t total) {
  return QStringLiteral("Finished verifying %1 emails.").arg(total);
}
