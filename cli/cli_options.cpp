#include "cli/cli_options.h"

#include <algorithm>
#include <charconv>
#include <cwchar>
#include <filesystem>
#include <limits>
#include <string_view>

#include "utils/connectivity.h"
#include "utils/path_text.h"
#include "utils/utf8.h"
#include "verifier/email_verifier.h"
#include "verifier/smtp_client.h"

#ifdef _WIN32
#ifndef NOMINMAX  // MinGW's C++ headers define it already
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: the shell header needs its types.
#include <shellapi.h>
#endif

const char* const kUsage =
    R"(usage: morvanta-verify [options] ADDRESS...      verify the given addresses
       morvanta-verify [options] --file PATH     verify every distinct address in a .txt, .csv or .pdf file
       morvanta-verify [options] -               verify every distinct address in standard input

Checks each address for deliverability without sending mail: screening rules, the MX
lookup, and an SMTP dialogue that asks the exchanger about the recipient and quits.

options:
  --file PATH             read the addresses from a .txt, .csv or .pdf file; PATH "-" (or a
                          lone "-" in place of the addresses) reads standard input as text
  --extract-only          with --file or -: print the distinct addresses, one a line, and
                          verify nothing
  --output PATH           write to PATH instead of standard output; the lines gather in
                          .NAME.morvanta-partial beside PATH, which replaces PATH once the
                          run ends (after Ctrl-C, SIGTERM or SIGHUP too), holding every line
                          written until then, whole; after a failed write or SIGKILL, PATH
                          stays as it was and the partial file keeps the lines; a PATH such
                          as /dev/stdout or /dev/fd/3 is written through, never replaced;
                          each line is on the disk within a second of its check
  --resume                with --output PATH: go on with the run that wrote PATH (or left
                          its partial file): its verdicts are kept, only the addresses
                          without one are checked, and their verdicts added
  --quiet, -q             no progress line and no summary on standard error
  --threads N             checks under way at once, 1 to 100 (default 10)
  --resolver HOST[:PORT]  repeatable; replaces the seven public resolvers
  --resolv-conf PATH      resolver configuration for the fallback query (default: the system's)
  --smtp-port N           repeatable; replaces 25, 587, 465, 2525
  --dns-timeout-ms N      lifetime of a query, all resolvers together (default 10000);
                          each resolver is asked a fifth of it before the next one is
                          asked too, unless --dns-server-timeout-ms says otherwise
  --dns-server-timeout-ms N
                          how long one resolver is asked alone (default 2000)
  --smtp-timeout-ms N     connection and reply timeout (default 10000)
  --smtp-budget-ms N      the longest one check's SMTP stage may take (default: what its
                          time-outs need, 191000 with the built-in ones)
  --probe HOST:PORT       connectivity target (default 8.8.8.8:53, and when it does not
                          answer, the other six resolvers' port 53 at once); when given,
                          that one target alone
  --from ADDRESS          envelope sender (default: the built-in one)
  --helo NAME             name given in HELO (default: this host's name)
  --host NAME=ADDRESS     repeatable; connect to ADDRESS for the exchanger NAME instead of
                          resolving it
  --proxy URL             repeatable; the SMTP dialogues go through the SOCKS5 proxy URL:
                          socks5://[USER[:PASSWORD]@]HOST[:PORT] (exchanger names resolved
                          here) or socks5h://... (resolved by the proxy); PORT 1080 unless
                          given, USER and PASSWORD percent-decoded (%40 for @). With several,
                          the checks take them in turn. DNS and the probe stay direct
  --delay-ms MIN:MAX      random delay before each check (default 50:200)
  --format jsonl|csv      jsonl (default): {"email":"...","status":true,"message":"Valid"} a line;
                          csv: email,status,message with a header, RFC 4180 (CR LF line ends),
                          each field exactly as it is, for scripts
  --for-spreadsheet       with --format csv: cells that a spreadsheet shows as text (a field
                          beginning with =, +, -, @, a tab or a CR gets a leading apostrophe
                          and quotes), as the window's report has them
  --flags                 add "disposable" and "free_provider" (true or false: the domain is
                          a throwaway-mail or a free-mail one, from the lists built in) and
                          "suggestion" (the common free-mail domain a near miss such as
                          gmial.com likely meant, else null); columns of the same names in CSV
  --catch-all             after the exchanger accepted an address, ask it in the same
                          dialogue about a random recipient at that domain; adds "catch_all":
                          true (it accepts anyone), false, or null (no dialogue told); a
                          column in CSV. Neither option changes a verdict
  --check-network [DOMAIN]
                          verify nothing: show which resolvers answer, whether the
                          connectivity target does, and, for DOMAIN, which SMTP ports of its
                          exchanger greet (with the greeting's text), time out or refuse;
                          exit 0 when all answer, 1 when something is blocked
  --help, -h              print this text
  --version               print the version

Verdicts and extracted addresses go to standard output as they arrive; the tool's own
messages and a summary go to standard error. Addresses given as arguments must be UTF-8.

When eight distinct exchangers in a row answer on no SMTP port while DNS answers, a line on
standard error says that outgoing mail connections look blocked on this network (verdicts
can then only confirm that a domain exists), and the summary counts those verdicts.
A refusal by an exchanger's policy (this computer on a block list, a ban, or a refused
sender) is no verdict about the mailbox: the address ends as Valid Domain (SMTP Error:
Refused by the exchanger's policy (550 5.7.1)), never as User Not Found. Eight distinct
exchangers in a row that refuse this computer, or the sender, give a line on standard
error too, and the summary counts the checks refused by policy.
With --proxy, each proxy is greeted (and given the user name and password) before the
first check; one that cannot be reached or refuses ends the tool with status 1 and says
why ("morvanta-verify: proxy HOST:PORT: the user name or password was refused"). During a
run, a failure of a proxy itself is never a verdict: that proxy rests while the others
carry on, and when none answers the checks wait for one, as for the network. What a
proxy reports for an exchanger ("Proxy: connection refused") is that port's failure. A
password is never shown: messages show it as ***.
When the public resolvers do not answer from this network (which lets DNS through only
toward its own resolver), the lookups use the system's resolver, and a line on standard
error says so once.

Ctrl-C stops the run: the checks under way finish and are written, no other begins. A
second Ctrl-C, SIGTERM or SIGHUP (a closed terminal) ends it at once, keeping what was
written.

exit status:
  0    every address got a verdict and every verdict was written; with --check-network,
       everything answered
  1    the file or standard input cannot be read, the run cannot start, or a proxy
       cannot be reached or refuses the user name and password; with
       --check-network, a resolver, the connectivity target or a port did not answer
  2    bad arguments
  3    the output cannot be written (standard output or the --output file): the first
       failed write ends the run as Ctrl-C does, and the reason goes to standard error
  129  ended by SIGHUP
  130  stopped by Ctrl-C (SIGINT) before every address was checked
  143  ended by SIGTERM
)";

// The usage text spells out these defaults; a change of one must change the text too.
static_assert(kMinWorkers == 1 && kMaxWorkers == 100 && kDefaultWorkers == 10,
              "--threads in kUsage");
static_assert(std::string_view(kProbeHost) == "8.8.8.8" && kProbePort == 53, "--probe in kUsage");

namespace {

long parse_number(const std::string& option, const std::string& text, long lo, long hi) {
  long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || value < lo || value > hi)
    throw UsageError(option + " expects a whole number from " + std::to_string(lo) + " to " +
                     std::to_string(hi) + ", got '" + text + "'");
  return value;
}

}  // namespace

// Longer than the function-size limit of .clang-tidy until it is split.
// NOLINTNEXTLINE(readability-function-size)
CliOptions parse_cli(const std::vector<std::string>& args) {
  CliOptions options;
  options.from_email = EmailVerifier::kDefaultFromEmail;
  auto& s = options.settings;
  bool resolvers_given = false;
  bool ports_given = false;
  bool lifetime_given = false;
  bool server_timeout_given = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--file") {
      options.file = path_argument(value());
    } else if (arg == kStandardStream) {
      options.file = kStandardStream;
    } else if (arg == "--output") {
      options.output = path_argument(value());
      if (options.output.empty()) throw UsageError("--output needs a file name");
    } else if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
    } else if (arg == "--flags") {
      options.flags = true;
    } else if (arg == "--catch-all") {
      options.catch_all = true;
    } else if (arg == "--for-spreadsheet") {
      options.for_spreadsheet = true;
    } else if (arg == "--resume") {
      options.resume = true;
    } else if (arg == "--check-network") {
      options.check_network = true;
      if (i + 1 < args.size() && !args[i + 1].starts_with("-")) options.check_domain = args[++i];
    } else if (arg == "--extract-only") {
      options.extract_only = true;
    } else if (arg == "--threads") {
      options.threads = static_cast<int>(parse_number(arg, value(), kMinWorkers, kMaxWorkers));
    } else if (arg == "--resolver") {
      Endpoint endpoint;
      const auto& text = value();
      if (!parse_endpoint(text, kDnsPort, endpoint))
        throw UsageError("--resolver expects HOST[:PORT], got '" + text + "'");
      if (!resolvers_given) s.resolvers.clear();
      resolvers_given = true;
      s.resolvers.push_back(endpoint);
    } else if (arg == "--resolv-conf") {
      s.system_resolv_conf = path_argument(value());
      // Read as a file: a pipe or a device there would hold up each fallback query. A
      // name that leads nowhere is taken as before: the fallback query then has no server.
      std::error_code error;
      if (std::filesystem::exists(s.system_resolv_conf, error) &&
          !std::filesystem::is_regular_file(s.system_resolv_conf, error))
        throw UsageError("--resolv-conf: " + path_text(s.system_resolv_conf) +
                         " is not a regular file");
    } else if (arg == "--smtp-port") {
      const auto port = static_cast<std::uint16_t>(parse_number(arg, value(), 1, 65535));
      if (!ports_given) s.smtp_ports.clear();
      ports_given = true;
      s.smtp_ports.push_back(port);
    } else if (arg == "--dns-timeout-ms") {
      s.dns_lifetime = std::chrono::milliseconds(parse_number(arg, value(), 1, 3600000));
      lifetime_given = true;
    } else if (arg == "--dns-server-timeout-ms") {
      s.dns_server_timeout = std::chrono::milliseconds(parse_number(arg, value(), 1, 3600000));
      server_timeout_given = true;
    } else if (arg == "--smtp-timeout-ms") {
      s.smtp_timeout = std::chrono::milliseconds(parse_number(arg, value(), 1, 3600000));
    } else if (arg == "--smtp-budget-ms") {
      s.smtp_stage_budget = std::chrono::milliseconds(parse_number(arg, value(), 1, 3600000));
    } else if (arg == "--probe") {
      const auto& text = value();
      if (!parse_endpoint(text, 0, s.probe))
        throw UsageError("--probe expects HOST:PORT, got '" + text + "'");
      // The one target named, and no others.
      s.probe_fallbacks.clear();
    } else if (arg == "--proxy") {
      // The reason never repeats the URL, which may hold a password.
      std::string why;
      const auto proxy = parse_proxy_url(value(), why);
      if (!proxy) throw UsageError("--proxy expects a socks5:// or socks5h:// URL: " + why);
      s.proxies.push_back(*proxy);
    } else if (arg == "--from") {
      // A control character would end the SMTP command early and pass the rest on as a
      // command of its own; no address holds one.
      options.from_email = value();
      if (!is_safe_smtp_text(options.from_email))
        throw UsageError(
            "--from holds a control character (such as a line break); an address "
            "has none");
    } else if (arg == "--helo") {
      s.helo_name = value();
      if (!is_safe_smtp_text(s.helo_name))
        throw UsageError(
            "--helo holds a control character (such as a line break); a host name "
            "has none");
    } else if (arg == "--host") {
      const auto& text = value();
      const auto eq = text.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw UsageError("--host expects NAME=ADDRESS, got '" + text + "'");
      std::string name = text.substr(0, eq);
      if (!name.ends_with('.')) name += '.';
      s.exchanger_hosts[name].push_back(text.substr(eq + 1));
    } else if (arg == "--delay-ms") {
      const auto& text = value();
      const auto colon = text.find(':');
      if (colon == std::string::npos) throw UsageError("--delay-ms expects MIN:MAX");
      const long lo = parse_number(arg, text.substr(0, colon), 0, 60000);
      const long hi = parse_number(arg, text.substr(colon + 1), lo, 60000);
      s.delay_min = std::chrono::milliseconds(lo);
      s.delay_max = std::chrono::milliseconds(hi);
    } else if (arg == "--format") {
      const auto& text = value();
      if (text == "jsonl") {
        options.format = OutputFormat::jsonl;
      } else if (text == "csv") {
        options.format = OutputFormat::csv;
      } else {
        throw UsageError("--format expects jsonl or csv, got '" + text + "'");
      }
    } else if (arg.starts_with("--")) {
      throw UsageError("unknown option " + arg);
    } else {
      // Verdicts carry the address as JSON text, which has no room for other bytes.
      if (drop_ill_formed_utf8(arg) != arg)
        throw UsageError("argument " + std::to_string(i + 1) +
                         " is not UTF-8 text; an address must be");
      options.addresses.push_back(arg);
    }
  }

  if (lifetime_given && !server_timeout_given) {
    // A shorter lifetime keeps the built-in proportion, so a pass still asks several
    // resolvers.
    const VerifierSettings built_in;
    s.dns_server_timeout = std::max(
        std::chrono::milliseconds(1),
        s.dns_lifetime * built_in.dns_server_timeout.count() / built_in.dns_lifetime.count());
  }
  if (options.help || options.version) return options;
  if (options.for_spreadsheet && options.format != OutputFormat::csv)
    throw UsageError("--for-spreadsheet needs --format csv");
  if (options.resume && (options.output.empty() || options.output == kStandardStream))
    throw UsageError("--resume needs --output naming the file of the run to go on with");
  if (options.resume && options.extract_only)
    throw UsageError("--resume goes on with verdicts; --extract-only gives none");
  if (options.check_network) {
    if (!options.file.empty() || !options.addresses.empty())
      throw UsageError("--check-network takes at most one DOMAIN and no addresses");
    return options;
  }
  if (!options.file.empty() && !options.addresses.empty())
    throw UsageError("give either addresses or --file (or -), not both");
  if (options.extract_only && options.file.empty())
    throw UsageError("--extract-only needs --file or -");
  if (options.file.empty() && options.addresses.empty())
    throw UsageError("no address given (see --help)");
  return options;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide != nullptr && i < count; ++i) {
    const int size = static_cast<int>(std::wcslen(wide[i]));
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], size, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], size, arg.data(), n, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  ::LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

std::filesystem::path path_argument(const std::string& argument) {
#ifdef _WIN32
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(argument.data()), argument.size()));
#else
  return std::filesystem::path(argument);
#endif
}
