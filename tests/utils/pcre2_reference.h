#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text/email_extractor.h"

namespace morvanta {

// The address pattern (address_pattern::kPcre2Pattern) run through PCRE2 with JIT: the reference
// that the extractor is checked against in tests, the fuzz target and the benchmark.
class Pcre2Reference {
 public:
  // Compiles the pattern; throws std::runtime_error if PCRE2 rejects it or cannot JIT it.
  Pcre2Reference();
  ~Pcre2Reference();
  Pcre2Reference(const Pcre2Reference&) = delete;
  Pcre2Reference& operator=(const Pcre2Reference&) = delete;

  // Returns the spans of all successive matches in text; throws std::runtime_error when
  // PCRE2 reports an error (a match or depth limit) instead of a result.
  std::vector<AddressSpan> spans(std::string_view text);

  // Returns the matched texts of all successive matches; throws as spans() does.
  std::vector<std::string> matches(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvanta
