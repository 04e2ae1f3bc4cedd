#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>

namespace morvanta {

// A row of distinct exchangers in which each has shown the same sign, as a run's watches
// count them: the row is told once, when it first holds `length` exchangers; an exchanger
// without the sign ends the row. Host names are alike whatever their case (RFC 4343).
// Thread-safe.
class ExchangerRow {
 public:
  // Makes a row that is told at `length` (at least 1) exchangers; never fails.
  explicit ExchangerRow(std::size_t length) noexcept : length_(length == 0 ? 1 : length) {}

  // Adds `exchanger` to the row; returns true once per row object, for the exchanger that
  // completes it. Never fails but on memory.
  bool add(const std::string& exchanger);
  // An exchanger without the sign: the row begins anew. Never fails.
  void end() noexcept;

 private:
  const std::size_t length_;
  std::mutex mutex_;
  std::set<std::string> exchangers_;
  bool told_ = false;
};

}  // namespace morvanta
