#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The longest undecided tail of a text file that the loader keeps in memory.
inline constexpr std::size_t kLoaderMaxHeld = std::size_t{16} << 20;

// What reading one file of addresses gave.
struct LoadResult {
  // The distinct addresses, each once, in the order first found; empty on failure.
  std::vector<std::string> addresses;
  // Why the file could not be read; empty when it was read.
  std::optional<std::string> error;
};

// Returns the distinct addresses found in the file at path, or the reason it could not be
// read (then with no addresses at all). ".txt" and ".csv" files are read as UTF-8 text,
// ill-formed sequences dropped, in blocks, so that memory does not grow with the file's
// size; ".pdf" files page by page. Any other extension (see file_extension) fails with
// "Unsupported file format: {extension}". max_held bounds the undecided tail kept between
// blocks (see IncrementalExtractor); tests lower it. Never throws.
LoadResult load_emails(const std::string& path, std::size_t max_held = kLoaderMaxHeld);

// Returns the distinct addresses of the file at path as load_emails does. On failure
// prints "Error reading file {path}: {error}" on standard output and returns an empty
// list. Never throws.
std::vector<std::string> load_emails_from_file(const std::string& path);

// Returns the extension of path's last component: from its last "." on, lower-cased;
// empty when the name has no "." other than leading ones. Never fails.
std::string file_extension(const std::string& path);

// Returns the distinct addresses in the text that `stream` gives until its end, read as a
// ".txt" file is by load_emails (UTF-8, ill-formed sequences dropped, in blocks), or the
// reason it could not be read (then with no addresses at all). The stream is read once
// and left open; an address longer than max_held fails, since it cannot be read again.
// Never throws.
LoadResult load_emails_from_stream(std::FILE* stream, std::size_t max_held = kLoaderMaxHeld);
