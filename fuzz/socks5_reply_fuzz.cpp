// Checks the SOCKS5 reply judges on arbitrary proxy octets: each reads within what it is
// given and asks for no more than a reply's bound, judges a reply alike however many
// octets follow it, asks for more only while a prefix of the reply is all it has, and gives
// every failure a "Proxy: " text without "time" that is the proxy's fault unless CONNECT
// names the destination.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "verifier/socks5_reply.h"

using namespace morvanta;

namespace {

[[noreturn]] void report(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool same(const SocksJudgement& a, const SocksJudgement& b) {
  return a.kind == b.kind && a.length == b.length && a.needed == b.needed && a.text == b.text &&
         a.proxy_fault == b.proxy_fault && a.method == b.method;
}

template <class Judge>
void check(std::span<const std::uint8_t> octets, std::size_t bound, Judge judge) {
  const SocksJudgement whole = judge(octets);
  if (whole.kind == SocksJudgement::Kind::incomplete) {
    if (whole.needed <= octets.size() || whole.needed > bound) report("asks for the wrong length");
    if (!whole.text.empty() || whole.proxy_fault) report("an incomplete reply with a verdict");
    return;
  }
  if (whole.length == 0 || whole.length > octets.size() || whole.length > bound)
    report("a reply longer than what it was given or its bound");
  if (whole.kind == SocksJudgement::Kind::ok) {
    if (!whole.text.empty() || whole.proxy_fault) report("a granted reply with a failure");
  } else {
    if (!whole.text.starts_with("Proxy: ")) report("a failure without the proxy's prefix");
    if (whole.text.find("time") != std::string::npos) report("a failure text says time");
    if (whole.kind == SocksJudgement::Kind::malformed && !whole.proxy_fault)
      report("a malformed reply that is not the proxy's fault");
  }
  // The octets after a reply change nothing of it.
  if (!same(judge(octets.first(whole.length)), whole))
    report("octets after the reply change its judgement");
  // Every shorter prefix asks for more, and for no more than the reply turns out to be.
  for (std::size_t n = 0; n < whole.length; ++n) {
    const SocksJudgement part = judge(octets.first(n));
    if (part.kind != SocksJudgement::Kind::incomplete || part.needed > whole.length)
      report("a prefix of a reply judged before its end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> octets(data, size);
  check(octets, kSocksShortReply, [](auto o) { return judge_method_reply(o, true); });
  check(octets, kSocksShortReply, [](auto o) { return judge_method_reply(o, false); });
  check(octets, kSocksShortReply, [](auto o) { return judge_auth_reply(o); });
  check(octets, kSocksMaxConnectReply, [](auto o) { return judge_connect_reply(o); });
  return 0;
}
