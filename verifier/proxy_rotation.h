#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "verifier/proxy_settings.h"
#include "verifier/settings.h"

namespace morvanta {

// The SOCKS5 proxies of a run (settings.proxies), taken in turn by its checks: a proxy
// that failed rests for settings.proxy_rest while the others carry the dialogues, and
// when all rest, a check waits for one to answer as it waits for the network. Shared by
// the checks of a run; thread-safe.
class ProxyRotation {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProxyRotation(VerifierSettings settings);

  // Returns true when there is no proxy: the dialogues go direct.
  [[nodiscard]] bool empty() const noexcept { return proxies_.empty(); }

  // Returns true when some proxy leaves names to this computer (socks5), so that the
  // exchanger's addresses are needed.
  [[nodiscard]] bool any_local_names() const noexcept;

  // Returns the index of the next proxy in turn that does not rest; nothing when every
  // one rests.
  std::optional<std::size_t> take();

  // Returns the proxy of an index that take() gave.
  [[nodiscard]] const ProxySettings& proxy(std::size_t index) const {
    return proxies_.at(index).settings;
  }

  // Lets the proxy rest from now, for settings.proxy_rest. Returns true when it did not
  // rest already, so that one failure is told once however many checks met it.
  bool rest(std::size_t index);

  // Greets the resting proxies in turn (proxy_failure) and returns the first that
  // answers, which rests no more; nothing when none does.
  std::optional<std::size_t> revive();

  // Returns a proxy to take: at once when one does not rest; otherwise calls `on_wait`
  // and, every settings.wait_retry_interval, greets the resting ones until one answers.
  // Throws VerificationCancelled when `stop` is requested during the wait.
  std::size_t wait_for_one(const std::stop_token& stop, const std::function<void()>& on_wait);

 private:
  struct Entry {
    ProxySettings settings;
    Clock::time_point rests_until{};
  };

  const VerifierSettings settings_;
  std::vector<Entry> proxies_;
  std::mutex lock_;
  std::size_t next_ = 0;  // the proxy whose turn is next
};

}  // namespace morvanta
