#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Writes addresses to path, replacing any file of that name. A path ending in ".csv"
// (case-sensitive) gets CSV: the header record "Email", then one record per address, each
// ended by CR LF, nothing quoted. Any other path gets plain text: each address followed by
// the platform's line ending (CR LF on Windows, LF elsewhere).
//
// Only regular files are written. A path that names a folder, a device, a pipe or a
// socket, or a symbolic link that leads to one of them, to nothing, round in a loop or to
// a file that no name reaches (as /proc/self/fd does for pipes), is refused and left as
// it is. A link to a regular file writes that file, at the end of the link's chain; the
// link stays. A file that the user may not write is refused as a direct write would be.
//
// Usually the text goes to a temporary file in the target's folder, which takes on the
// owner, group and permissions of the file it replaces and replaces it by a rename only
// once every byte is written and flushed to disk; when anything fails, the previous file,
// if any, is left as it was and no temporary file stays behind. Where a rename would
// change what a direct write keeps, the existing file is written in place instead
// (truncated, then written and flushed), so that a failure may leave it incomplete: when
// it has more than one hard link, when this process cannot give a new file its owner or
// group, and when the folder does not let this process create a file.
//
// The file is opened by its native name, whatever bytes (or, on Windows, UTF-16 units) it
// holds.
//
// Throws std::runtime_error with a readable reason when anything fails; a path in it is
// shown as path_text shows it.
void write_address_file(const std::filesystem::path& path,
                        const std::vector<std::string>& addresses);

// Returns the bytes that write_address_file puts in a file at path. Never fails.
std::string format_address_file(const std::filesystem::path& path,
                                const std::vector<std::string>& addresses);

// A new file at a path whose bytes come in pieces, which replaces the file there as
// write_address_file does: the same checks of the target, the same temporary file beside
// it, taking on the same owner, group and permissions, and the same cases that write the
// existing file in place instead (which is then truncated at once). Each append goes
// straight to the system. A failed append keeps nothing more from being written, and
// commit then cuts the file back to the appends that succeeded, so that a caller who
// appends whole records gets a file of whole records.
class FileReplacement {
 public:
  // Prepares the replacement of the file at path. Throws std::runtime_error with a
  // readable reason, touching nothing, when the target is refused or no file can be made.
  explicit FileReplacement(const std::filesystem::path& path);
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Without a commit, the temporary file goes and the previous file stays as it was (a
  // file written in place keeps what was appended).
  ~FileReplacement();

  // Appends bytes. Throws std::runtime_error with the reason when this or an earlier
  // append failed.
  void append(std::string_view bytes);

  // Flushes the file to the disk and renames it over the target (after a failed append,
  // with the appends that succeeded only). Throws std::runtime_error with the reason when
  // that fails; the previous file then stays as it was. Does nothing a second time.
  void commit();

  // Returns the number of bytes of the appends that succeeded.
  std::uint64_t size() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
