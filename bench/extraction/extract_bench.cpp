// Times the address extractor and a PCRE2-JIT loop on the same files, in memory, and
// checks that both give the same list of matches.
//
//   extract_bench [--runs N] [--dump DIR] FILE...
//   extract_bench --pattern
//
// Prints `name: value unit` lines per file (its base name without extension): the
// extractor's and PCRE2's throughput (best of N runs; MB = 10^6 bytes) and their ratio,
// both for the list of matched texts (extract_emails_from_text) and for the match offsets
// alone (scan_addresses), and the number of matches. --dump writes PCRE2's matches, one a line, to
// DIR/NAME.pcre2.txt for comparing other tools with. Exits 1 when the lists differ.
// --pattern prints the address pattern, for giving the other tools.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "pcre2_reference.h"
#include "utils/text/address_pattern.h"
#include "utils/text/email_extractor.h"

using namespace morvanta;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  std::string text(error ? 0 : static_cast<std::size_t>(size), '\0');
  if (!in || error || !in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    std::cerr << "extract_bench: cannot read " << path << "\n";
    std::exit(2);
  }
  return text;
}

// Lets the allocator sort the blocks just freed (glibc does that work on the next large
// request), so that it falls outside the timed part.
void settle_heap() {
#ifdef __GLIBC__
  std::free(std::malloc(std::size_t{1} << 20));
#endif
}

// Runs work n times and returns the shortest time in seconds, with the last result.
template <typename Result, typename Work>
double best_seconds(int runs, Work&& work, Result& result) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    result = Result();  // freed outside the timed part
    settle_heap();
    const auto start = std::chrono::steady_clock::now();
    Result found = work();
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
    result = std::move(found);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string dump;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pattern") {
      std::cout << address_pattern::kPcre2Pattern << "\n";
      return 0;
    }
    if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--dump" && i + 1 < argc)
      dump = argv[++i];
    else
      files.push_back(arg);
  }
#ifdef __GLIBC__
  // Keep freed memory in the process, so that every run after the first reuses it instead
  // of taking fresh pages from the kernel: both contenders produce the same lists, and the
  // page faults would only blur the difference in matching.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
  Pcre2Reference pcre2;
  bool all_same = true;
  for (const std::string& path : files) {
    const std::string text = read_file(path);
    const std::string name = std::filesystem::path(path).stem().string();
    const double mb = static_cast<double>(text.size()) / 1e6;

    std::vector<std::string> ours;
    std::vector<std::string> reference;
    const double ours_s = best_seconds(
        runs, [&] { return extract_emails_from_text(text); }, ours);
    const double pcre2_s = best_seconds(
        runs, [&] { return pcre2.matches(text); }, reference);
    std::vector<AddressSpan> our_spans;
    std::vector<AddressSpan> reference_spans;
    const double ours_spans_s = best_seconds(
        runs, [&] { return scan_addresses(text, true).matches; }, our_spans);
    const double pcre2_spans_s = best_seconds(
        runs, [&] { return pcre2.spans(text); }, reference_spans);
    const bool same = ours == reference && our_spans == reference_spans;
    all_same = all_same && same;

    std::printf("file_size_%s: %.1f MB\n", name.c_str(), mb);
    std::printf("matches_%s: %zu\n", name.c_str(), reference.size());
    std::printf("extractor_%s: %.0f MB/s\n", name.c_str(), mb / ours_s);
    std::printf("pcre2_jit_%s: %.0f MB/s\n", name.c_str(), mb / pcre2_s);
    std::printf("extractor_vs_pcre2_jit_%s: %.2f x\n", name.c_str(), pcre2_s / ours_s);
    std::printf("extractor_spans_%s: %.0f MB/s\n", name.c_str(), mb / ours_spans_s);
    std::printf("pcre2_jit_spans_%s: %.0f MB/s\n", name.c_str(), mb / pcre2_spans_s);
    std::printf("extractor_vs_pcre2_jit_spans_%s: %.2f x\n", name.c_str(),
                pcre2_spans_s / ours_spans_s);
    std::printf("extractor_matches_pcre2_%s: %s\n", name.c_str(), same ? "yes" : "NO");
    std::fflush(stdout);

    if (!dump.empty()) {
      std::ofstream out(std::filesystem::path(dump) / (name + ".pcre2.txt"), std::ios::binary);
      for (const std::string& match : reference) out << match << '\n';
    }
  }
  return all_same ? 0 : 1;
}
