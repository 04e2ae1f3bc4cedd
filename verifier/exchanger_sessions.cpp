#include "verifier/exchanger_sessions.h"

#include <algorithm>
#include <utility>

#include "verifier/verification_cancelled.h"

namespace morvanta {

namespace {

// Half the limit, never below one session (a halving of Postfix's kind after a 421).
std::size_t halved(std::size_t limit) { return std::max<std::size_t>(1, limit / 2); }

}  // namespace

ExchangerSessions::ExchangerSessions(const VerifierSettings& settings)
    : initial_(std::max<std::size_t>(1, settings.sessions_initial)),
      max_(std::max(initial_, settings.sessions_max)) {}

ExchangerSessions::Place ExchangerSessions::acquire(const std::string& address, std::uint16_t port,
                                                    const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  auto [it, added] = entries_.try_emplace(address);
  Entry& entry = it->second;
  if (added) {
    entry.limit = initial_;
    entry.ceiling = max_;
  }
  const Port& state = entry.ports.try_emplace(port).first->second;
  if (state.unanswered) return Place(this, &entry, port, false, entry.halvings);
  // A check finds a place at once only when no other waits before it: the waiting ones
  // are served in the order they came, so that none waits without end behind later ones.
  if (entry.queue.empty() && entry.open < entry.limit) {
    ++entry.open;
    return Place(this, &entry, port, true, entry.halvings);
  }
  // The place is counted for this check by whoever frees it (serve), before this check
  // runs again: no other check can take it meanwhile, and no place stays idle while the
  // woken check waits to be scheduled.
  Waiter waiter;
  waiter.port = port;
  entry.queue.push_back(&waiter);
  const bool ready =
      waiter.woken.wait(lock, stop, [&] { return waiter.granted || state.unanswered; });
  if (!waiter.granted) {
    entry.queue.erase(std::find(entry.queue.begin(), entry.queue.end(), &waiter));
    if (!ready) throw VerificationCancelled();
    // The port did not answer: no place is needed to connect there.
    return Place(this, &entry, port, false, entry.halvings);
  }
  return Place(this, &entry, port, true, entry.halvings);
}

void ExchangerSessions::serve(Entry& entry) {
  while (!held_ && !entry.queue.empty() && entry.open < entry.limit) {
    Waiter* const waiter = entry.queue.front();
    entry.queue.pop_front();
    ++entry.open;
    waiter->granted = true;
    waiter->woken.notify_one();
  }
}

void ExchangerSessions::hold(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
  for (auto& [address, entry] : entries_) serve(entry);
}

ExchangerSessions::Figures ExchangerSessions::figures(const std::string& address) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(address);
  if (it == entries_.end()) return {};
  return {it->second.limit, it->second.open, it->second.most_connected};
}

void ExchangerSessions::connected(Place& place) {
  std::lock_guard lock(mutex_);
  Entry& entry = *place.entry_;
  Port& state = entry.ports.at(place.port_);
  if (!place.placed_) {
    // A place taken without one counts from now on, and as given now.
    ++entry.open;
    place.halvings_ = entry.halvings;
  }
  place.others_at_connect_ = entry.connected - entry.quitting;
  ++entry.connected;
  ++state.connected;
  entry.most_connected = std::max(entry.most_connected, entry.connected);
  // The port answers again: its connections wait for places as before.
  state.unanswered = false;
}

void ExchangerSessions::unanswered(const Place& place) {
  std::lock_guard lock(mutex_);
  place.entry_->ports.at(place.port_).unanswered = true;
  // The checks that wait for a place to connect there need none now.
  for (Waiter* const waiter : place.entry_->queue)
    if (waiter->port == place.port_) waiter->woken.notify_one();
}

void ExchangerSessions::quitting(const Place& place) {
  std::lock_guard lock(mutex_);
  ++place.entry_->quitting;
}

void ExchangerSessions::greeted(const Place& place) {
  std::lock_guard lock(mutex_);
  place.entry_->ports.at(place.port_).greeted = true;
}

bool ExchangerSessions::report(const Place& place, SessionEnd end) {
  std::lock_guard lock(mutex_);
  Entry& entry = *place.entry_;
  const Port& state = entry.ports.at(place.port_);
  const std::size_t self = place.connected_ ? 1 : 0;
  // What the exchanger holds of this run beside this session, and whether the port is
  // known to serve: only then does a push-back speak of a limit rather than of the port.
  // A 421 or a refusal serves as a sign on a port that greeted before or holds other
  // sessions now; a hang-up only on a port that greeted before, since a port that hangs up
  // on everyone holds sessions for a moment too.
  const std::size_t others = entry.connected - self;
  const bool holds_others = state.connected > self;
  const bool pushed_back = others > 0 && (state.greeted || holds_others);
  const bool hung_up = others > 0 && state.greeted;
  // A push-back of a session given its place before the last halving is old news.
  const auto halve = [&] {
    if (place.halvings_ != entry.halvings) return;
    entry.limit = halved(entry.limit);
    ++entry.halvings;
  };
  bool come_back = false;
  switch (end) {
    case SessionEnd::completed:
      entry.limit = std::min(entry.limit + 1, entry.ceiling);
      break;
    case SessionEnd::busy:
      if (!pushed_back) break;
      // The exchanger has said how many sessions it takes from this client: no more than
      // those it surely held when this one came.
      entry.ceiling = std::min(entry.ceiling, std::max<std::size_t>(1, place.others_at_connect_));
      halve();
      entry.limit = std::min(entry.limit, entry.ceiling);
      come_back = true;
      break;
    case SessionEnd::closed_before_greeting:
      come_back = hung_up;
      [[fallthrough]];
    case SessionEnd::closed_before_rcpt:
      if (hung_up) halve();
      break;
    case SessionEnd::refused:
      if (pushed_back) halve();
      break;
    case SessionEnd::other:
      break;
  }
  return come_back;
}

void ExchangerSessions::release(const Place& place) noexcept {
  std::lock_guard lock(mutex_);
  Entry& entry = *place.entry_;
  if (place.placed_) --entry.open;
  if (place.connected_) {
    --entry.connected;
    --entry.ports.at(place.port_).connected;
  }
  if (place.quitting_) --entry.quitting;
  serve(entry);
}

ExchangerSessions::Place::Place(Place&& other) noexcept { *this = std::move(other); }

ExchangerSessions::Place& ExchangerSessions::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    release();
    sessions_ = std::exchange(other.sessions_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
    port_ = other.port_;
    placed_ = std::exchange(other.placed_, false);
    connected_ = std::exchange(other.connected_, false);
    quitting_ = std::exchange(other.quitting_, false);
    reported_ = std::exchange(other.reported_, false);
    halvings_ = other.halvings_;
    others_at_connect_ = other.others_at_connect_;
  }
  return *this;
}

ExchangerSessions::Place::~Place() { release(); }

void ExchangerSessions::Place::connected() {
  if (sessions_ == nullptr || connected_) return;
  sessions_->connected(*this);
  placed_ = true;
  connected_ = true;
}

void ExchangerSessions::Place::unanswered() {
  if (sessions_ != nullptr && !connected_) sessions_->unanswered(*this);
}

void ExchangerSessions::Place::greeted() {
  if (sessions_ != nullptr) sessions_->greeted(*this);
}

void ExchangerSessions::Place::quitting() {
  if (sessions_ == nullptr || !connected_ || quitting_) return;
  sessions_->quitting(*this);
  quitting_ = true;
}

bool ExchangerSessions::Place::report(SessionEnd end) {
  if (sessions_ == nullptr || reported_) return false;
  reported_ = true;
  return sessions_->report(*this, end);
}

void ExchangerSessions::Place::release() noexcept {
  if (sessions_ == nullptr) return;
  sessions_->release(*this);
  sessions_ = nullptr;
  entry_ = nullptr;
  placed_ = connected_ = quitting_ = reported_ = false;
}

}  // namespace morvanta
