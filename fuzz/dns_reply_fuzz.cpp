// Checks the MX reply judge on arbitrary messages: it stays inside the input, ends, and
// its verdicts hold together. The input is the asked name up to the first zero octet (at
// most 64 octets), then the message; without a zero octet the whole input is the message
// and the asked name is fixed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "verifier/dns_reply.h"

using namespace morvanta;

namespace {

constexpr std::size_t kMaxAskedName = 64;
constexpr std::string_view kDefaultAsked = "mail.example.test";
// The longest text an exchange can have: 255 octets, each escaped as \DDD.
constexpr std::size_t kMaxExchangeText = 4 * 255;

void check(const MxReply& reply) {
  const bool failed = reply.kind == MxReplyKind::ServerFailed;
  if (failed == reply.reason.empty()) std::abort();
  if ((reply.kind == MxReplyKind::Records) == reply.records.empty()) std::abort();
  for (const auto& record : reply.records) {
    if (record.exchange.empty() || record.exchange.back() != '.') std::abort();
    if (record.exchange.size() > kMaxExchangeText) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view asked = kDefaultAsked;
  std::span<const std::uint8_t> message(data, size);
  const void* zero = std::memchr(data, 0, std::min(size, kMaxAskedName + 1));
  if (zero != nullptr) {
    const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data);
    asked = std::string_view(reinterpret_cast<const char*>(data), length);
    message = message.subspan(length + 1);
  }
  const MxReply first = judge_mx_reply(message, asked);
  check(first);
  const MxReply again = judge_mx_reply(message, asked);
  if (again.kind != first.kind || again.records != first.records || again.reason != first.reason) {
    std::fprintf(stderr, "the same message judged twice differs\n");
    std::abort();
  }
  return 0;
}
