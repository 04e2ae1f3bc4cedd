#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

#include "verifier/settings.h"

namespace morvanta {

// How one SMTP session at an exchanger ended, as far as the exchanger's limits go.
enum class SessionEnd {
  completed,               // the dialogue reached its end, QUIT answered
  busy,                    // the exchanger greeted with 421 (RFC 5321 section 3.8)
  closed_before_greeting,  // it closed or reset the connection before any greeting
  closed_before_rcpt,  // it closed or reset the connection after the greeting, before RCPT's reply
  refused,             // it refused the connection
  other,               // anything else: a timeout, a reply out of turn, a failure here
};

// The SMTP sessions that one run holds open toward each exchanger, by the address
// connected to, within a limit per address that follows the exchanger's answers, as a
// mail server's own client keeps per-destination concurrency: settings.sessions_initial at
// first, one more for each dialogue that completes, up to settings.sessions_max, and half
// (at least one) when the exchanger pushes back while other sessions of the run are open
// there: a 421 greeting, a close or reset before the reply to RCPT, a refused connection.
// The push-backs of sessions that began before the last halving tell nothing new and halve
// nothing more (as a TCP sender lowers its window once per loss). After a 421 the limit
// never again grows past the sessions the exchanger surely held when it refused that one. A
// push-back counts only on a port known to serve: one that greeted with 220 in this run, or, for a
// 421 or a refusal, one that holds other sessions of the run now. A port that always refuses or
// hangs up says nothing of a limit.
//
// Thread-safe; shared by the checks of one run, and must outlive their places.
class ExchangerSessions {
 public:
  class Place;

  // Copies the limits of `settings`; never fails but on memory.
  explicit ExchangerSessions(const VerifierSettings& settings);
  ExchangerSessions(const ExchangerSessions&) = delete;
  ExchangerSessions& operator=(const ExchangerSessions&) = delete;

  // Returns a place for one session toward `address` on `port`, waiting while the
  // exchanger is at its limit, first come first served; a waiting check holds no socket.
  // While hold() is on, a check that has to wait goes on waiting even when a place frees.
  // A port whose last connection timed out (Place::unanswered) has its connections made
  // at once without a place, which they take only once connected: a connection that
  // nothing answers is no session of the exchanger's, and where a network drops the mail
  // ports, every connection would hold a place for the whole time-out. Throws
  // VerificationCancelled when `stop` is requested first.
  Place acquire(const std::string& address, std::uint16_t port, const std::stop_token& stop);

  // On: no waiting check gets a place until it is turned off (a paused run).
  void hold(bool held);

  // What the run knows of one exchanger address.
  struct Figures {
    std::size_t limit = 0;      // sessions allowed at once now
    std::size_t open = 0;       // places held now (connecting or connected)
    std::size_t most_open = 0;  // the most connected sessions at once so far
  };
  // Returns the figures of `address`; all zero for an address never asked for.
  Figures figures(const std::string& address) const;

 private:
  struct Port {
    bool greeted = false;       // a 220 greeting came on it in this run
    bool unanswered = false;    // its last connection timed out before it was made
    std::size_t connected = 0;  // sessions connected on it now
  };
  // A check waiting for a place. Each has its own condition variable, so that a place
  // that frees wakes the one check it is given to, not every check that waits.
  struct Waiter {
    std::uint16_t port = 0;
    bool granted = false;  // a place has been counted for it
    std::condition_variable_any woken;
  };
  struct Entry {
    std::size_t limit = 0;
    std::size_t ceiling = 0;    // the limit never grows past it
    std::size_t open = 0;       // places held
    std::size_t connected = 0;  // of them, connected
    std::size_t quitting = 0;   // of those, past their QUIT: the exchanger may have let them go
    std::size_t most_connected = 0;
    std::uint64_t halvings = 0;  // of the limit so far
    std::deque<Waiter*> queue;   // the checks waiting, in order
    std::map<std::uint16_t, Port> ports;
  };

  void connected(Place& place);
  void unanswered(const Place& place);
  void greeted(const Place& place);
  void quitting(const Place& place);
  bool report(const Place& place, SessionEnd end);
  void release(const Place& place) noexcept;
  // Gives the places free at `entry` to the checks that wait there, first come first
  // served, unless hold() is on. Called with mutex_ held.
  void serve(Entry& entry);

  const std::size_t initial_;
  const std::size_t max_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  bool held_ = false;
};

// One session's place at an exchanger, from before its connection to after its close. An
// empty place (of no ExchangerSessions) does nothing. Move-only; gives the place back when
// destroyed.
class ExchangerSessions::Place {
 public:
  Place() = default;
  Place(Place&& other) noexcept;
  Place& operator=(Place&& other) noexcept;
  ~Place();

  // The connection is established: the exchanger sees the session from now on. A place
  // taken without one (a port that did not answer before) takes it now, even past the
  // limit, since the session exists already.
  void connected();
  // The connection timed out before it was made: the port's next connections take no
  // place until one of them is made.
  void unanswered();
  // The exchanger greeted with 220 on this port.
  void greeted();
  // The QUIT is on its way: from now on the exchanger may let the session go at any moment.
  void quitting();
  // Tells how the session ended, the first time it is called: the limit follows (see
  // ExchangerSessions). Returns true when the end is the exchanger asking to come back
  // later: a 421 greeting, or a close or reset before any greeting, while it holds other
  // sessions of the run and the port serves. Call it as soon as the end is known, before
  // the QUIT that takes leave, so that no other check opens a session meanwhile on a limit
  // that is already too high. Does nothing and returns false on an empty place.
  bool report(SessionEnd end);
  // Gives the place back, once the connection is closed; never fails.
  void release() noexcept;

  explicit operator bool() const { return sessions_ != nullptr; }

 private:
  friend class ExchangerSessions;
  Place(ExchangerSessions* sessions, Entry* entry, std::uint16_t port, bool placed,
        std::uint64_t halvings)
      : sessions_(sessions), entry_(entry), port_(port), placed_(placed), halvings_(halvings) {}

  ExchangerSessions* sessions_ = nullptr;
  Entry* entry_ = nullptr;
  std::uint16_t port_ = 0;
  bool placed_ = false;  // counted among the exchanger's places
  bool connected_ = false;
  bool quitting_ = false;
  bool reported_ = false;
  std::uint64_t halvings_ = 0;  // the exchanger's halvings when the place was given
  // The sessions that the exchanger surely held beside it as it connected: connected, and
  // not past their QUIT.
  std::size_t others_at_connect_ = 0;
};

}  // namespace morvanta
