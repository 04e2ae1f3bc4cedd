#pragma once

#include <cstddef>
#include <string>

#include "run/run_id.h"
#include "run/run_status.h"
#include "verifier/check_result.h"
#include "verifier/policy_refusal.h"
#include "verifier/verdict.h"

namespace morvanta {

// What a verification run shows, one call per change of the screen. The calls come from
// the run's own threads (its driver, its workers and its network monitor), several at
// once, so an implementation must be thread-safe and quick, must not throw, and must not
// call start, stop, reset, close or wait_for_driver of the run from inside a call.
//
// The engine reports only what is current at the moment it calls; a window that posts the
// change to its GUI thread checks again when the change is shown, with
// VerificationRun::is_current and the ReportKind named at each call, because a Stop,
// Reset, import, Start, pause or resume may have come in between.
class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // A new status of the run: RunStatus::verifying_with(n) from the driver as it begins,
  // paused from a task that found the gate closed, network_lost and verifying_again from
  // the network monitor. Recheck as report_kind(status): a paused that arrives after a
  // Resume, or a verifying_again that arrives during a pause, no longer holds.
  virtual void on_status(RunId /*run*/, RunStatus /*status*/) {}
  // The result lists have grown by one append: read their lengths with
  // VerificationRun::counts() when the change is shown, since appends may overtake each
  // other on their way. Recheck as ReportKind::result.
  virtual void on_counts(RunId /*run*/) {}
  // A verdict for the table: the address and its verdict. Follows the on_counts() of the
  // same append. Recheck as ReportKind::result.
  virtual void on_row(RunId /*run*/, const std::string& /*email*/, const Verdict& /*verdict*/) {}
  // The same row with what its check learned beside the verdict (verifier/check_result.h);
  // the run calls this one, which by default passes the verdict on to on_row().
  virtual void on_result(RunId run, const std::string& email, const CheckResult& result) {
    on_row(run, email, result.verdict);
  }
  // Outgoing mail connections look blocked on this network: the final sweeps of
  // `exchangers` distinct exchangers in a row went unanswered on every port while DNS
  // answered. The verdicts can then only tell that a domain exists, and each takes every
  // sweep's time-outs. Comes at most once per run, after the on_result() of the check
  // that completed the row; the run goes on. Recheck as ReportKind::result.
  virtual void on_smtp_blocked(RunId /*run*/, std::size_t /*exchangers*/) {}
  // The public resolvers do not answer from this network: the MX lookups of `domains`
  // distinct domains in a row heard none of them and took their answers from the system's
  // resolver, which the checks go on using. Comes at most once per run, after the
  // on_result() of the check that completed the row; the run goes on. Recheck as
  // ReportKind::result.
  virtual void on_resolvers_blocked(RunId /*run*/, std::size_t /*domains*/) {}
  // Exchangers refuse `refused` by their policy: this computer's address
  // (PolicyRefusal::client: a block list, a ban, its reputation) or the sender address
  // (PolicyRefusal::sender). `exchangers` distinct exchangers in a row did, so their
  // mailboxes cannot be confirmed from here, or with this sender. Comes at most once per
  // run and kind, after the on_result() of the check that completed the row; the run goes
  // on. Recheck as ReportKind::result.
  virtual void on_policy_refusals(RunId /*run*/, PolicyRefusal /*refused*/,
                                  std::size_t /*exchangers*/) {}
  // A SOCKS5 proxy of the run failed (`proxy` as "host:port", never with its password) for
  // `reason`, and rests while the others carry the dialogues; once per rest. No verdict
  // comes of it. Told from a checking thread.
  virtual void on_proxy_failure(RunId /*run*/, const std::string& /*proxy*/,
                                const std::string& /*reason*/) {}
  // Every proxy of the run rests: checks wait for one to answer, as for the network.
  // Told from a checking thread, each time a check begins such a wait.
  virtual void on_proxy_wait(RunId /*run*/) {}
  // The progress fraction, counted tasks divided by the run's total. Calls of one run come
  // in the order of their counts, so the last one is 1 in a run that completes. Only checks
  // that end while the run is active are counted. Recheck as ReportKind::result.
  virtual void on_progress(RunId /*run*/, double /*fraction*/) {}
  // The run's driver has finished every task of a run that was not ended early, `total`
  // addresses: stop the orb, then show the completion. Recheck as ReportKind::completion.
  virtual void on_complete(RunId /*run*/, std::size_t /*total*/) {}
  // The driver of `run` is about to return, whether the run completed or was ended early;
  // nothing of that run is reported after it.
  virtual void on_driver_returned(RunId /*run*/) {}
};

}  // namespace morvanta
