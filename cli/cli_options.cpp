/*
 * Turns the argument list into a CliOptions, driven by one table, kOptions, that also yields the
 * usage text and the list of option names. command_line_arguments gives the arguments as UTF-8 on
 * Windows and as raw bytes elsewhere; parse_cli walks them once from left to right, and
 * find_option picks the table entry whose handler writes into a shared ParseState. What depends on
 * several options, such as the derived resolver timeout and the forbidden combinations, is settled
 * after the walk, so the order of options does not matter there. Bad input is reported by throwing
 * UsageError, and the half-filled state is dropped with it.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cwchar>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

#include "utils/net/connectivity.h"
#include "utils/text/path_text.h"
#include "utils/text/utf8.h"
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

namespace morvanta {

namespace {

// The usage text around the list of options, which is made from kOptions.
constexpr std::string_view kUsageHead =
    R"(usage: morvanta-verify [options] ADDRESS...      verify the given addresses
       morvanta-verify [options] --file PATH     verify every distinct address in a .txt, .csv or .pdf file
       morvanta-verify [options] -               verify every distinct address in standard input

Checks each address for deliverability without sending mail: screening rules, the MX
lookup, and an SMTP dialogue that asks the exchanger about the recipient and quits.

options:
)";

constexpr std::string_view kUsageTail = R"(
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

// The column where an option's help begins in the usage text; an option whose names and
// value leave less than two spaces before it has its help on the lines below.
constexpr std::size_t kHelpColumn = 26;
// Counts towards kHelpColumn: usage_lines adds its length to that of the names before it works out
// the padding.
constexpr std::string_view kOptionIndent = "  ";

// The command line read so far: the options, and which built-in lists and times an
// option has replaced already (a repeatable option replaces the list once, then adds).
struct ParseState {
  CliOptions options;
  bool resolvers_given = false;
  bool ports_given = false;
  // This flag and the next are read after the whole command line is parsed: parse_cli derives the
  // server timeout from the lifetime only when the lifetime alone was given, whichever option came
  // first.
  bool lifetime_given = false;
  bool server_timeout_given = false;
};

// What an option takes after its name: nothing, a value, or a value when the next
// argument is no option.
enum class Takes { nothing, value, optional_value };

// Applies one option to the state: `name` as given on the command line, `value` the
// argument after it when the option takes one. Throws UsageError.
using OptionHandler = void (*)(ParseState& state, const std::string& name,
                               const std::optional<std::string>& value);

// One option of morvanta-verify: the parser and the usage text are made from these.
struct OptionSpec {
  // Compared with the whole argument, so "--file=PATH" does not match "--file"; the value has to
  // be the next argument.
  std::string_view name;
  std::string_view short_name;  // empty: none
  std::string_view argument;    // the value's placeholder in the usage text
  // parse_cli reads this to decide whether to consume the next argument. With Takes::value the
  // handler is sure to get a value and may dereference it unchecked; with the other two kinds it
  // may be empty.
  Takes takes;
  std::string_view help;  // the lines of the usage text, each ending in a line break
  OptionHandler apply;
};

// Accepts the text only when from_chars reads all of it and the result lies in lo to hi, both
// included. "10x" stops before the end, an empty text or a leading space or plus sign is no
// number, and a value too large for long sets ec; each of these throws with the option's name and
// range.
long parse_number(const std::string& option, const std::string& text, long lo, long hi) {
  long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || value < lo || value > hi)
    throw UsageError(option + " expects a whole number from " + std::to_string(lo) + " to " +
                     std::to_string(hi) + ", got '" + text + "'");
  return value;
}

// The longest time an option takes, in milliseconds: an hour.
constexpr long kMaxOptionMilliseconds = 3600000;
// The longest delay before a check, a minute; it bounds both halves of MIN:MAX.
constexpr long kMaxDelayMilliseconds = 60000;
// Keeps the cast to std::uint16_t in set_smtp_port free of loss.
constexpr long kMaxPort = 65535;

// The range starts at 1, so a timeout of 0 is refused rather than passed on with a meaning of its
// own.
std::chrono::milliseconds parse_milliseconds(const std::string& option, const std::string& text) {
  return std::chrono::milliseconds(parse_number(option, text, 1, kMaxOptionMilliseconds));
}

// The first use empties the built-in list and later ones add to it, so two --resolver options
// leave exactly those two, in the order given.
void set_resolver(ParseState& state, const std::string& /*name*/,
                  const std::optional<std::string>& value) {
  Endpoint endpoint;
  // kDnsPort goes in as the port for a value that names only a host. The endpoint is parsed into a
  // local first, so the built-in list is cleared only for a value that parsed.
  if (!parse_endpoint(*value, kDnsPort, endpoint))
    throw UsageError("--resolver expects HOST[:PORT], got '" + *value + "'");
  auto& s = state.options.settings;
  if (!state.resolvers_given) s.resolvers.clear();
  state.resolvers_given = true;
  s.resolvers.push_back(endpoint);
}

// A repeated option overwrites the path, so the last one counts, unlike the repeatable options
// that gather a list.
void set_resolv_conf(ParseState& state, const std::string& /*name*/,
                     const std::optional<std::string>& value) {
  auto& s = state.options.settings;
  s.system_resolv_conf = path_argument(*value);
  // Read as a file: a pipe or a device there would hold up each fallback query. A
  // name that leads nowhere is taken as before: the fallback query then has no server.
  std::error_code error;
  // The overloads that take an error_code return false on failure instead of throwing
  // filesystem_error. A path whose existence cannot be determined therefore counts as absent and
  // is accepted.
  if (std::filesystem::exists(s.system_resolv_conf, error) &&
      !std::filesystem::is_regular_file(s.system_resolv_conf, error))
    throw UsageError("--resolv-conf: " + path_text(s.system_resolv_conf) +
                     " is not a regular file");
}

// Replaces the built-in ports on the first use and then appends, as set_resolver does. The number
// is checked before the list is cleared, and a port given twice is kept twice.
void set_smtp_port(ParseState& state, const std::string& name,
                   const std::optional<std::string>& value) {
  const auto port = static_cast<std::uint16_t>(parse_number(name, *value, 1, kMaxPort));
  auto& s = state.options.settings;
  if (!state.ports_given) s.smtp_ports.clear();
  state.ports_given = true;
  s.smtp_ports.push_back(port);
}

void set_probe(ParseState& state, const std::string& /*name*/,
               const std::optional<std::string>& value) {
  auto& s = state.options.settings;
  // Parsed straight into the settings, which is harmless on failure because the throw abandons the
  // whole ParseState. No default port fits a probe target, so 0 is passed where set_resolver
  // passes kDnsPort.
  if (!parse_endpoint(*value, 0, s.probe))
    throw UsageError("--probe expects HOST:PORT, got '" + *value + "'");
  // The one target named, and no others.
  s.probe_fallbacks.clear();
}

void add_proxy(ParseState& state, const std::string& /*name*/,
               const std::optional<std::string>& value) {
  // The reason never repeats the URL, which may hold a password.
  std::string why;
  // An empty result means that the URL was refused and that `why` holds the reason. Accepted
  // proxies are appended in command-line order, with nothing cleared first.
  const auto proxy = parse_proxy_url(*value, why);
  if (!proxy) throw UsageError("--proxy expects a socks5:// or socks5h:// URL: " + why);
  state.options.settings.proxies.push_back(*proxy);
}

void set_from(ParseState& state, const std::string& /*name*/,
              const std::optional<std::string>& value) {
  // A control character would end the SMTP command early and pass the rest on as a
  // command of its own; no address holds one.
  state.options.from_email = *value;
  // The value is stored before it is checked; the throw leaves parse_cli without returning the
  // options, so a caller does not see a refused one.
  if (!is_safe_smtp_text(state.options.from_email))
    throw UsageError(
        "--from holds a control character (such as a line break); an address "
        "has none");
}

void set_helo(ParseState& state, const std::string& /*name*/,
              const std::optional<std::string>& value) {
  auto& s = state.options.settings;
  s.helo_name = *value;
  // The same rule as for --from, since this name is sent in an SMTP command line as well: a line
  // break in it would start a second command.
  if (!is_safe_smtp_text(s.helo_name))
    throw UsageError(
        "--helo holds a control character (such as a line break); a host name "
        "has none");
}

void add_host(ParseState& state, const std::string& /*name*/,
              const std::optional<std::string>& value) {
  const std::string& text = *value;
  const auto eq = text.find('=');
  // Refuses a value with no "=", with nothing before it, or with nothing after it.
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
    throw UsageError("--host expects NAME=ADDRESS, got '" + text + "'");
  std::string name = text.substr(0, eq);
  // The key always ends in a dot, so "mx.example.com" and "mx.example.com." share one entry.
  if (!name.ends_with('.')) name += '.';
  state.options.settings.exchanger_hosts[name].push_back(text.substr(eq + 1));
}

// Both halves are whole milliseconds from 0 to 60000, so "0:0" switches the delay off. The split
// is at the first colon; "1:2:3" fails because "2:3" is not a number.
void set_delay(ParseState& state, const std::string& name,
               const std::optional<std::string>& value) {
  const std::string& text = *value;
  const auto colon = text.find(':');
  if (colon == std::string::npos) throw UsageError("--delay-ms expects MIN:MAX");
  const long lo = parse_number(name, text.substr(0, colon), 0, kMaxDelayMilliseconds);
  // Using `lo` as the lower limit keeps MIN from exceeding MAX: "200:50" is refused with a message
  // that asks for 200 to 60000.
  const long hi = parse_number(name, text.substr(colon + 1), lo, kMaxDelayMilliseconds);
  state.options.settings.delay_min = std::chrono::milliseconds(lo);
  state.options.settings.delay_max = std::chrono::milliseconds(hi);
}

void set_format(ParseState& state, const std::string& /*name*/,
                const std::optional<std::string>& value) {
  if (*value == "jsonl") {
    state.options.format = OutputFormat::jsonl;
  } else if (*value == "csv") {
    state.options.format = OutputFormat::csv;
  } else {
    // The names are matched exactly, so "CSV" in capitals ends here too.
    throw UsageError("--format expects jsonl or csv, got '" + *value + "'");
  }
}

using Name = const std::string&;
using Value = const std::optional<std::string>&;

// The options in the order of the usage text. A handler that fits in a few lines stands
// here; the others are above.
constexpr auto kOptions = std::to_array<OptionSpec>({
    {"--file", "", "PATH", Takes::value,
     "read the addresses from a .txt, .csv or .pdf file; PATH \"-\" (or a\n"
     "lone \"-\" in place of the addresses) reads standard input as text\n",
     [](ParseState& state, Name, Value value) { state.options.file = path_argument(*value); }},
    {"--extract-only", "", "", Takes::nothing,
     "with --file or -: print the distinct addresses, one a line, and\n"
     "verify nothing\n",
     [](ParseState& state, Name, Value) { state.options.extract_only = true; }},
    {"--output", "", "PATH", Takes::value,
     "write to PATH instead of standard output; the lines gather in\n"
     ".NAME.morvanta-partial beside PATH, which replaces PATH once the\n"
     "run ends (after Ctrl-C, SIGTERM or SIGHUP too), holding every line\n"
     "written until then, whole; after a failed write or SIGKILL, PATH\n"
     "stays as it was and the partial file keeps the lines; a PATH such\n"
     "as /dev/stdout or /dev/fd/3 is written through, never replaced;\n"
     "each line is on the disk within a second of its check\n",
     [](ParseState& state, Name, Value value) {
       state.options.output = path_argument(*value);
       // Refused here because an empty output path elsewhere means that --output was not given:
       // check_combinations reads it that way for --resume.
       if (state.options.output.empty()) throw UsageError("--output needs a file name");
     }},
    {"--resume", "", "", Takes::nothing,
     "with --output PATH: go on with the run that wrote PATH (or left\n"
     "its partial file): its verdicts are kept, only the addresses\n"
     "without one are checked, and their verdicts added\n",
     [](ParseState& state, Name, Value) { state.options.resume = true; }},
    {"--quiet", "-q", "", Takes::nothing, "no progress line and no summary on standard error\n",
     [](ParseState& state, Name, Value) { state.options.quiet = true; }},
    {"--threads", "", "N", Takes::value, "checks under way at once, 1 to 100 (default 10)\n",
     [](ParseState& state, Name name, Value value) {
       // The limits are the constants that the static_assert below ties to the numbers in the help
       // text.
       state.options.threads =
           static_cast<int>(parse_number(name, *value, kMinWorkers, kMaxWorkers));
     }},
    {"--resolver", "", "HOST[:PORT]", Takes::value,
     "repeatable; replaces the seven public resolvers\n", set_resolver},
    {"--resolv-conf", "", "PATH", Takes::value,
     "resolver configuration for the fallback query (default: the system's)\n", set_resolv_conf},
    {"--smtp-port", "", "N", Takes::value, "repeatable; replaces 25, 587, 465, 2525\n",
     set_smtp_port},
    {"--dns-timeout-ms", "", "N", Takes::value,
     "lifetime of a query, all resolvers together (default 10000);\n"
     "each resolver is asked a fifth of it before the next one is\n"
     "asked too, unless --dns-server-timeout-ms says otherwise\n",
     [](ParseState& state, Name name, Value value) {
       state.options.settings.dns_lifetime = parse_milliseconds(name, *value);
       // Tells parse_cli to scale the per-resolver timeout to this lifetime, unless that timeout
       // is given as well.
       state.lifetime_given = true;
     }},
    {"--dns-server-timeout-ms", "", "N", Takes::value,
     "how long one resolver is asked alone (default 2000)\n",
     [](ParseState& state, Name name, Value value) {
       state.options.settings.dns_server_timeout = parse_milliseconds(name, *value);
       // An explicit value is kept as it is, even when it is longer than the lifetime.
       state.server_timeout_given = true;
     }},
    {"--smtp-timeout-ms", "", "N", Takes::value, "connection and reply timeout (default 10000)\n",
     [](ParseState& state, Name name, Value value) {
       state.options.settings.smtp_timeout = parse_milliseconds(name, *value);
     }},
    {"--smtp-budget-ms", "", "N", Takes::value,
     "the longest one check's SMTP stage may take (default: what its\n"
     "time-outs need, 191000 with the built-in ones)\n",
     [](ParseState& state, Name name, Value value) {
       state.options.settings.smtp_stage_budget = parse_milliseconds(name, *value);
     }},
    {"--probe", "", "HOST:PORT", Takes::value,
     "connectivity target (default 8.8.8.8:53, and when it does not\n"
     "answer, the other six resolvers' port 53 at once); when given,\n"
     "that one target alone\n",
     set_probe},
    {"--from", "", "ADDRESS", Takes::value, "envelope sender (default: the built-in one)\n",
     set_from},
    {"--helo", "", "NAME", Takes::value, "name given in HELO (default: this host's name)\n",
     set_helo},
    {"--host", "", "NAME=ADDRESS", Takes::value,
     "repeatable; connect to ADDRESS for the exchanger NAME instead of\n"
     "resolving it\n",
     add_host},
    {"--proxy", "", "URL", Takes::value,
     "repeatable; the SMTP dialogues go through the SOCKS5 proxy URL:\n"
     "socks5://[USER[:PASSWORD]@]HOST[:PORT] (exchanger names resolved\n"
     "here) or socks5h://... (resolved by the proxy); PORT 1080 unless\n"
     "given, USER and PASSWORD percent-decoded (%40 for @). With several,\n"
     "the checks take them in turn. DNS and the probe stay direct\n",
     add_proxy},
    {"--delay-ms", "", "MIN:MAX", Takes::value, "random delay before each check (default 50:200)\n",
     set_delay},
    {"--format", "", "jsonl|csv", Takes::value,
     "jsonl (default): {\"email\":\"...\",\"status\":true,\"message\":\"Valid\"} a line;\n"
     "csv: email,status,message with a header, RFC 4180 (CR LF line ends),\n"
     "each field exactly as it is, for scripts\n",
     set_format},
    {"--for-spreadsheet", "", "", Takes::nothing,
     "with --format csv: cells that a spreadsheet shows as text (a field\n"
     "beginning with =, +, -, @, a tab or a CR gets a leading apostrophe\n"
     "and quotes), as the window's report has them\n",
     [](ParseState& state, Name, Value) { state.options.for_spreadsheet = true; }},
    {"--flags", "", "", Takes::nothing,
     "add \"disposable\" and \"free_provider\" (true or false: the domain is\n"
     "a throwaway-mail or a free-mail one, from the lists built in) and\n"
     "\"suggestion\" (the common free-mail domain a near miss such as\n"
     "gmial.com likely meant, else null); columns of the same names in CSV\n",
     [](ParseState& state, Name, Value) { state.options.flags = true; }},
    {"--catch-all", "", "", Takes::nothing,
     "after the exchanger accepted an address, ask it in the same\n"
     "dialogue about a random recipient at that domain; adds \"catch_all\":\n"
     "true (it accepts anyone), false, or null (no dialogue told); a\n"
     "column in CSV. Neither option changes a verdict\n",
     [](ParseState& state, Name, Value) { state.options.catch_all = true; }},
    {"--check-network", "", "[DOMAIN]", Takes::optional_value,
     "verify nothing: show which resolvers answer, whether the\n"
     "connectivity target does, and, for DOMAIN, which SMTP ports of its\n"
     "exchanger greet (with the greeting's text), time out or refuse;\n"
     "exit 0 when all answer, 1 when something is blocked\n",
     [](ParseState& state, Name, Value value) {
       state.options.check_network = true;
       // Without a DOMAIN the field keeps its default and the mode alone is switched on.
       if (value) state.options.check_domain = *value;
     }},
    {"--help", "-h", "", Takes::nothing, "print this text\n",
     [](ParseState& state, Name, Value) { state.options.help = true; }},
    {"--version", "", "", Takes::nothing, "print the version\n",
     [](ParseState& state, Name, Value) { state.options.version = true; }},
});

// The usage text spells out these defaults; a change of one must change the text too.
static_assert(kMinWorkers == 1 && kMaxWorkers == 100 && kDefaultWorkers == 10,
              "--threads in the usage text");
// The string_view makes this compare the characters; comparing two plain C strings would compare
// their addresses.
static_assert(std::string_view(kProbeHost) == "8.8.8.8" && kProbePort == 53,
              "--probe in the usage text");

// Looks for an exact match on the long or the short name and returns a pointer into the constant
// table, or null when the argument is no option. The test for an empty short name matters: without
// it an empty argument would match the first entry that has no short name, which is --file.
const OptionSpec* find_option(std::string_view arg) {
  for (const OptionSpec& option : kOptions)
    if (arg == option.name || (!option.short_name.empty() && arg == option.short_name))
      return &option;
  return nullptr;
}

// An option's lines of the usage text: its names and value, then its help at kHelpColumn.
std::string usage_lines(const OptionSpec& option) {
  // Builds the left column, such as "--quiet, -q" or "--file PATH".
  std::string synopsis(option.name);
  if (!option.short_name.empty()) (synopsis += ", ") += option.short_name;
  if (!option.argument.empty()) (synopsis += ' ') += option.argument;
  std::string lines(kOptionIndent);
  lines += synopsis;
  const std::size_t used = kOptionIndent.size() + synopsis.size();
  // At least two spaces must remain before the help. "--resolver HOST[:PORT]" takes 22 characters
  // and the indent 2, so 24 + 2 = 26 just fits on one line; "--dns-server-timeout-ms N" comes to
  // 27 before any gap, so its help starts on the next line.
  if (used + 2 <= kHelpColumn) {
    lines.append(kHelpColumn - used, ' ');
  } else {
    lines += '\n';
    lines.append(kHelpColumn, ' ');
  }
  std::string_view help = option.help;
  for (bool first = true; !help.empty(); first = false) {
    // Takes one line together with its line break. Every help text must end in a line break: with
    // none left, npos + 1 wraps to 0, nothing would be removed and the loop would not end.
    const std::size_t end = help.find('\n') + 1;
    // The first line is already at the column, from the padding above.
    if (!first) lines.append(kHelpColumn, ' ');
    lines += help.substr(0, end);
    help.remove_prefix(end);
  }
  return lines;
}

// Verdicts carry the address as JSON text, which has no room for other bytes.
void add_address(CliOptions& options, const std::string& arg, std::size_t index) {
  // Text that the clean-up leaves unchanged was well formed; any difference means that bytes were
  // dropped, and the address is refused rather than silently altered.
  if (drop_ill_formed_utf8(arg) != arg)
    throw UsageError("argument " + std::to_string(index + 1) +
                     " is not UTF-8 text; an address must be");
  options.addresses.push_back(arg);
}

// Throws UsageError when the options ask for things that do not go together.
void check_combinations(const CliOptions& options) {
  // A request for help or the version passes whatever else is on the line, so "--help --resume"
  // raises no error here.
  if (options.help || options.version) return;
  if (options.for_spreadsheet && options.format != OutputFormat::csv)
    throw UsageError("--for-spreadsheet needs --format csv");
  // A resumed run needs a named file to take the earlier verdicts from, which standard output
  // cannot be.
  if (options.resume && (options.output.empty() || options.output == kStandardStream))
    throw UsageError("--resume needs --output naming the file of the run to go on with");
  if (options.resume && options.extract_only)
    throw UsageError("--resume goes on with verdicts; --extract-only gives none");
  if (options.check_network) {
    if (!options.file.empty() || !options.addresses.empty())
      throw UsageError("--check-network takes at most one DOMAIN and no addresses");
    // Leaves before the tests below, the last of which would demand an address that this mode does
    // not use.
    return;
  }
  // A lone "-" is stored in `file` as well, so this also refuses "-" together with addresses.
  if (!options.file.empty() && !options.addresses.empty())
    throw UsageError("give either addresses or --file (or -), not both");
  if (options.extract_only && options.file.empty())
    throw UsageError("--extract-only needs --file or -");
  // Also what an empty command line ends in, since nothing else in it sets a file or an address.
  if (options.file.empty() && options.addresses.empty())
    throw UsageError("no address given (see --help)");
}

}  // namespace

// The text is put together on the first call and kept for the life of the process, so the returned
// reference stays valid. Initialising a local static is thread-safe in C++.
const std::string& usage_text() {
  static const std::string text = [] {
    std::string usage(kUsageHead);
    for (const OptionSpec& option : kOptions) usage += usage_lines(option);
    usage += kUsageTail;
    return usage;
  }();
  return text;
}

// Lists names in table order, each short name right after its long one, so an option added to
// kOptions appears here by itself.
std::vector<std::string> cli_option_names() {
  std::vector<std::string> names;
  for (const OptionSpec& option : kOptions) {
    names.emplace_back(option.name);
    if (!option.short_name.empty()) names.emplace_back(option.short_name);
  }
  return names;
}

// Expects the arguments without the program name. Each one is tried as a known option, then as the
// lone "-", then as an unknown "--" word, and otherwise taken as an address. The first error
// throws, so later mistakes are not reported.
CliOptions parse_cli(const std::vector<std::string>& args) {
  ParseState state;
  state.options.from_email = EmailVerifier::kDefaultFromEmail;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (const OptionSpec* option = find_option(arg)) {
      std::optional<std::string> value;
      if (option->takes == Takes::value) {
        if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
        // The next argument is taken whatever it looks like, so "--file --quiet" reads a file
        // named "--quiet". Advancing `i` here keeps the loop from seeing the value again; `arg`
        // still refers to the option's name.
        value = args[++i];
      } else if (option->takes == Takes::optional_value && i + 1 < args.size() &&
                 !args[i + 1].starts_with("-")) {
        // An optional value is taken only when it does not begin with "-", so "--check-network
        // --quiet" leaves --quiet to be parsed as an option.
        value = args[++i];
      }
      option->apply(state, arg, value);
    } else if (arg == kStandardStream) {
      state.options.file = kStandardStream;
    } else if (arg.starts_with("--")) {
      throw UsageError("unknown option " + arg);
    } else {
      // The index counts options and their values too, and add_address adds 1 to it: a bad address
      // after "--quiet" is reported as argument 2.
      add_address(state.options, arg, i);
    }
  }

  auto& s = state.options.settings;
  if (state.lifetime_given && !state.server_timeout_given) {
    // A shorter lifetime keeps the built-in proportion, so a pass still asks several
    // resolvers.
    const VerifierSettings built_in;
    // Multiplies before dividing, because 2000 / 10000 in whole numbers would be 0. With the
    // defaults 10000 and 2000, a lifetime of 5000 gives 5000 * 2000 / 10000 = 1000 ms. A lifetime
    // of 3 gives 0, which the lower limit raises to 1 ms.
    s.dns_server_timeout = std::max(
        std::chrono::milliseconds(1),
        s.dns_lifetime * built_in.dns_server_timeout.count() / built_in.dns_lifetime.count());
  }
  // Runs last because it judges the finished options, whatever order they came in.
  check_combinations(state.options);
  // The explicit move is needed: `options` is a member of a local, which a return statement would
  // otherwise copy.
  return std::move(state.options);
}

// Returns the arguments without the program name. On Windows argv holds text in the system's code
// page, which cannot carry every character, so the wide command line is split again and converted
// to UTF-8, the encoding that add_address and path_argument expect.
std::vector<std::string> command_line_arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  // Gives null on failure; the loop is then skipped and the list comes back empty.
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide != nullptr && i < count; ++i) {
    const int size = static_cast<int>(std::wcslen(wide[i]));
    // The first call only measures the bytes needed, the second fills the string. Passing the
    // length keeps the terminating null out of the count. An empty argument measures 0 and is
    // still added as an empty string, so the positions of the others hold.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], size, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], size, arg.data(), n, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  ::LocalFree(wide);
  return args;
#else
  // Needs argc to be at least 1, as the range starts after the program name.
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

// The counterpart of command_line_arguments for file names.
std::filesystem::path path_argument(const std::string& argument) {
#ifdef _WIN32
  // On Windows a path built from plain char text is read in the system's code page, while char8_t
  // text is read as UTF-8. Without the conversion a name with accented letters would lead to
  // another file.
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(argument.data()), argument.size()));
#else
  // The bytes are used unchanged, so a file name that is not UTF-8 still works here.
  return std::filesystem::path(argument);
#endif
}

}  // namespace morvanta
