#include <atomic>
#include <iostream>

#include "cli/cli_options.h"
#include "cli/verdict_output.h"
#include "verifier/email_verifier.h"

int main(int argc, char** argv) {
  CliOptions options;
  try {
    options = parse_cli(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "morvanta-verify: " << error.what() << "\n";
    return 2;
  }
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }

  std::atomic<bool> told_waiting = false;
  EmailVerifier verifier(options.from_email, options.settings, [&told_waiting] {
    if (!told_waiting.exchange(true))
      std::cerr << "morvanta-verify: no network connection; waiting for it to return\n";
  });

  const std::string header = output_header(options.format);
  if (!header.empty()) std::cout << header << "\n";
  std::size_t valid = 0;
  for (const auto& email : options.addresses) {
    const Verdict verdict = verifier.verify(email);
    valid += verdict.status ? 1 : 0;
    std::cout << format_verdict(options.format, email, verdict) << std::endl;
  }
  std::cerr << "morvanta-verify: " << options.addresses.size() << " checked, " << valid
            << " valid, " << options.addresses.size() - valid << " invalid\n";
  return 0;
}
