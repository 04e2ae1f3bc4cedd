// Imports one file the way the program does and reports the peak memory it took.
//
//   import_rss FILE
//
// Prints the file's size, the peak resident set size of the whole process, the number of
// distinct addresses and the bytes of their text, and the import's throughput.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "utils/email_loader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: import_rss FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  const double file_mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  const auto start = std::chrono::steady_clock::now();
  const LoadResult result = load_emails(path);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.error) {
    std::fprintf(stderr, "import_rss: %s\n", result.error->c_str());
    return 1;
  }
  std::size_t address_bytes = 0;
  for (const std::string& address : result.addresses) address_bytes += address.size();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak_mb = static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;  // ru_maxrss is KiB

  std::printf("import_file_size: %.0f MB\n", file_mb);
  std::printf("import_peak_rss: %.1f MB\n", peak_mb);
  std::printf("import_distinct_addresses: %zu\n", result.addresses.size());
  std::printf("import_address_text: %.1f MB\n", static_cast<double>(address_bytes) / 1e6);
  std::printf("import_throughput: %.0f MB/s\n", file_mb / seconds);
  return 0;
}
