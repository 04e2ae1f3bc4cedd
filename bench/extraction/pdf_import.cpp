// Imports one PDF document the way the program does and measures how far it stays from the
// bounds of reading a PDF.
//
//   pdf_import NAME FILE
//
// The import itself runs through the loader and its helper process (total time, the
// helper's peak resident memory). Then a child process reads the same document with the
// PDF library directly, page by page, as the helper does, and reports the time of opening
// it, of its slowest page, and the peak of its address space, which is what the helper's
// memory bound limits. Prints `pdf_NAME_...: value unit` lines.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "utils/files/email_loader.h"
#include "utils/files/pdf_text_reader.h"

using namespace morvanta;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct PageTimes {
  int pages = 0;
  double open_s = 0;
  double total_s = 0;
  double slowest_s = 0;
  int slowest_page = 0;
  double address_space_mb = 0;  // VmPeak
};

double vm_peak_mb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char text[256];
  double kb = 0;
  while (std::fgets(text, sizeof text, status) != nullptr)
    if (std::strncmp(text, "VmPeak:", 7) == 0) kb = std::atof(text + 7);
  std::fclose(status);
  return kb / 1024;
}

void discard(const std::string&, void*) {}

// Reads the document in a child process, so that its memory is measured alone.
bool measure_pages(const std::string& path, PageTimes& times) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    poppler::set_debug_error_function(discard, nullptr);
    PageTimes t;
    const auto start = Clock::now();
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    t.open_s = seconds_since(start);
    if (document) {
      t.pages = document->pages();
      const auto pages_start = Clock::now();
      for (int i = 0; i < t.pages; ++i) {
        const auto page_start = Clock::now();
        std::unique_ptr<poppler::page> page(document->create_page(i));
        if (page) page->text().to_utf8();
        const double s = seconds_since(page_start);
        if (s > t.slowest_s) {
          t.slowest_s = s;
          t.slowest_page = i + 1;
        }
      }
      t.total_s = seconds_since(pages_start);
    }
    t.address_space_mb = vm_peak_mb();
    const bool written = ::write(fds[1], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  const bool read =
      child > 0 && ::read(fds[0], &times, sizeof times) == static_cast<ssize_t>(sizeof times);
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pdf_import NAME FILE\n");
    return 2;
  }
  const std::string name = argv[1];
  const std::string path = argv[2];

  const auto start = Clock::now();
  const LoadResult result = load_emails(path);
  const double import_s = seconds_since(start);
  if (result.error) {
    std::fprintf(stderr, "pdf_import: %s: %s\n", path.c_str(), result.error->c_str());
    return 1;
  }
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);  // only the helper has ended so far

  PageTimes times;
  if (!measure_pages(path, times)) {
    std::fprintf(stderr, "pdf_import: cannot measure %s\n", path.c_str());
    return 1;
  }
  const double page_bound = std::chrono::duration<double>(kPdfPageTimeLimit).count();
  const double open_bound = std::chrono::duration<double>(kPdfOpenTimeLimit).count();
  const double memory_bound = static_cast<double>(kPdfMemoryLimit) / (1 << 20);
  const char* n = name.c_str();
  std::printf("pdf_%s_file_size: %.1f MB\n", n,
              static_cast<double>(std::filesystem::file_size(path)) / 1e6);
  std::printf("pdf_%s_pages: %d\n", n, times.pages);
  std::printf("pdf_%s_import: %.3f s\n", n, import_s);
  std::printf("pdf_%s_import_addresses: %zu\n", n, result.addresses.size());
  std::printf("pdf_%s_helper_peak_rss: %.1f MB\n", n,
              static_cast<double>(children.ru_maxrss) / 1024);
  std::printf("pdf_%s_open: %.3f s\n", n, times.open_s);
  std::printf("pdf_%s_open_bound_margin: %.0f x\n", n, open_bound / std::max(times.open_s, 1e-3));
  std::printf("pdf_%s_pages_total: %.3f s\n", n, times.total_s);
  std::printf("pdf_%s_slowest_page: %.4f s (page %d)\n", n, times.slowest_s, times.slowest_page);
  std::printf("pdf_%s_page_bound_margin: %.0f x\n", n,
              page_bound / std::max(times.slowest_s, 1e-3));
  std::printf("pdf_%s_address_space_peak: %.1f MB\n", n, times.address_space_mb);
  std::printf("pdf_%s_memory_bound_margin: %.1f x\n", n,
              memory_bound / std::max(times.address_space_mb, 1.0));
  return 0;
}
