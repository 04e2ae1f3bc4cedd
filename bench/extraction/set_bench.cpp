// Times the distinct set on a real stream of matches: the program's AddressSet against
// abseil's flat_hash_set (a Swiss table) holding views into an arena, both keeping the
// first-found order.
//
//   set_bench MATCHES...
//
// Each MATCHES file holds one address a line, repeats included, in the order found (the
// .pcre2.txt lists that bench/extraction/run writes). Prints, per file, the nanoseconds per
// address of each set (best of 5) and their ratio.
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text/address_set.h"

using namespace morvanta;

namespace {

constexpr int kRuns = 5;
// Addresses are handed over in batches of this size, as the loader does.
constexpr std::size_t kBatch = 1024;

template <typename Run>
double best_ns_per_address(std::size_t count, Run run) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t distinct = run();
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ns / static_cast<double>(count));
    if (distinct == 0 && count != 0) std::fprintf(stderr, "set_bench: nothing kept\n");
  }
  return best;
}

// The Swiss table holds views into texts that never move (a deque of blocks), and a
// vector of the views keeps the order.
std::size_t swiss_table(const std::vector<std::string_view>& matches) {
  absl::flat_hash_set<std::string_view> set;
  std::deque<std::string> arena;
  std::vector<std::string_view> order;
  for (const std::string_view m : matches) {
    // One lookup: the text is copied into the arena only when the set takes it.
    set.lazy_emplace(m, [&](const auto& construct) {
      if (arena.empty() || arena.back().capacity() - arena.back().size() < m.size()) {
        arena.emplace_back();
        arena.back().reserve(std::max<std::size_t>(1 << 20, m.size()));
      }
      std::string& block = arena.back();
      const std::size_t at = block.size();
      block.append(m);
      const std::string_view kept(block.data() + at, m.size());
      construct(kept);
      order.push_back(kept);
    });
  }
  return order.size();
}

std::size_t address_set(const std::vector<std::string_view>& matches) {
  AddressSet set;
  for (std::size_t i = 0; i < matches.size(); i += kBatch)
    set.insert_all(std::span(matches).subspan(i, std::min(kBatch, matches.size() - i)));
  return set.size();
}

}  // namespace

int main(int argc, char** argv) {
  for (int a = 1; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    std::vector<std::string_view> matches;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      matches.emplace_back(text.data() + at, end - at);
      at = end + 1;
    }
    std::string name = argv[a];
    name = name.substr(name.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    const double own = best_ns_per_address(matches.size(), [&] { return address_set(matches); });
    const double swiss = best_ns_per_address(matches.size(), [&] { return swiss_table(matches); });
    std::printf("address_set_%s: %.1f ns/address\n", name.c_str(), own);
    std::printf("absl_flat_hash_set_%s: %.1f ns/address\n", name.c_str(), swiss);
    std::printf("address_set_vs_absl_flat_hash_set_%s: %.2f x\n", name.c_str(), swiss / own);
  }
  return 0;
}
