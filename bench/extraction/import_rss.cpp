// Imports one file the way the program does and reports the peak memory it took.
//
//   import_rss FILE [THREADS [one-pass]]
//
// Prints the file's size, the peak resident set size of the whole process, the number of
// distinct addresses, the bytes of their text and of the list that holds them, the peak
// beyond that list and per address, the matches skipped for their length, and the
// import's throughput. THREADS sets the threads that scan a
// large file (default: one per core); "one-pass" reads it the one-thread way, in blocks.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "utils/files/email_loader.h"

using namespace morvanta;

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: import_rss FILE [THREADS [one-pass]]\n");
    return 2;
  }
  const std::string path = argv[1];
  LoadOptions options;
  if (argc >= 3) options.pieces.threads = static_cast<unsigned>(std::stoul(argv[2]));
  if (argc == 4 && std::string(argv[3]) == "one-pass") options.parallel_min_size = UINT64_MAX;
  const double file_mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  const auto start = std::chrono::steady_clock::now();
  const LoadResult result = load_emails(path, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.error) {
    std::fprintf(stderr, "import_rss: %s\n", result.error->c_str());
    return 1;
  }
  std::size_t address_bytes = 0;
  // The list's own array, and the heap block of each text too long to sit inside its
  // string (glibc: 8 bytes of header, 16-byte steps, 32 at least).
  std::size_t list_bytes = result.addresses.capacity() * sizeof(std::string);
  for (const std::string& address : result.addresses) {
    address_bytes += address.size();
    if (address.capacity() > 15)
      list_bytes += std::max<std::size_t>(32, (address.capacity() + 1 + 8 + 15) / 16 * 16);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak_mb = static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;  // ru_maxrss is KiB

  std::printf("import_file_size: %.0f MB\n", file_mb);
  std::printf("import_peak_rss: %.1f MB\n", peak_mb);
  std::printf("import_distinct_addresses: %zu\n", result.addresses.size());
  std::printf("import_address_text: %.1f MB\n", static_cast<double>(address_bytes) / 1e6);
  std::printf("import_address_list: %.1f MB\n", static_cast<double>(list_bytes) / 1e6);
  std::printf("import_peak_rss_beyond_list: %.1f MiB\n",
              (peak_mb - static_cast<double>(list_bytes) / 1e6) * 1e6 / 1048576);
  if (!result.addresses.empty())
    std::printf("import_peak_rss_per_address: %.1f bytes\n",
                peak_mb * 1e6 / static_cast<double>(result.addresses.size()));
  std::printf("import_skipped_overlong: %llu\n", static_cast<unsigned long long>(result.skipped));
  std::printf("import_throughput: %.0f MB/s\n", file_mb / seconds);
  return 0;
}
