#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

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
// The text goes to a new file in the target's folder first (or, when that folder does not
// let this process add a file, in this user's own folder among the system's temporary
// files), which is flushed to the disk in full before the target is touched: when
// anything fails before, the previous file, if any, is left as it was and the new file
// goes. Then the new file replaces the target by a rename, taking on the owner, group and
// permissions of the file it replaces. Where a rename would change what a direct write
// keeps (the target has more than one hard link, this process cannot give a new file its
// owner or group, or the new file had to go elsewhere), the new text is copied into the
// existing file in place instead, once the space for it is reserved, so that a full disk
// leaves the file as it was.
//
// The file is opened by its native name, whatever bytes (or, on Windows, UTF-16 units) it
// holds.
//
// Throws std::runtime_error with a readable reason when anything fails; a path in it is
// shown as path_text shows it.
void write_address_file(const std::filesystem::path& path,
                        const std::vector<std::string>& addresses);

// Returns the bytes that write_address_file puts in a file at path. Never fails but on memory.
std::string format_address_file(const std::filesystem::path& path,
                                const std::vector<std::string>& addresses);

// Returns the stage that an interrupted FileReplacement of `path` with stable_stage left,
// when it is there: the regular file of that name beside the file that writing `path`
// writes, or in this user's own temporary folder; a file there that is not this user's own,
// or that has other names, is none. Never throws.
std::optional<std::filesystem::path> leftover_stage(const std::filesystem::path& path) noexcept;

// How a FileReplacement keeps the file its bytes gather in.
struct ReplacementOptions {
  // The file has the same name for every replacement of one target ("." NAME
  // ".morvanta-partial" beside it, or a name made from a hash of it), so that what an
  // interrupted replacement left can be found; one of that name left by an earlier one is
  // emptied and taken over. Otherwise the name is one not taken yet.
  bool stable_stage = false;
};

// A new file at a path whose bytes come in pieces, which replaces the file there as
// write_address_file does: the same checks of the target, the same new file that the
// bytes gather in (the stage), and the same ways of putting it in place. Each append goes
// straight to the system; the target is touched only by the commit. A failed append keeps
// nothing more from being written, and the commit then cuts the stage back to the appends
// that succeeded, so that a caller who appends whole records gets a file of whole
// records.
class FileReplacement {
 public:
  // Prepares the replacement of the file at path. Throws std::runtime_error with a
  // readable reason, touching nothing, when the target is refused or no file can be made.
  explicit FileReplacement(const std::filesystem::path& path, ReplacementOptions options = {});
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Without a commit the target stays as it was, and the stage goes, unless keep_stage()
  // was called: then it stays with the appends that succeeded, flushed to the disk.
  ~FileReplacement();

  // Appends bytes. Throws std::runtime_error with the reason when this or an earlier
  // append failed.
  void append(std::string_view bytes);

  // Flushes the stage to the disk and puts it in place of the target (after a failed
  // append, with the appends that succeeded only). Throws std::runtime_error with the
  // reason when that fails; the target then stays as it was, and the stage as
  // keep_stage() says. Does nothing a second time.
  void commit();

  // Flushes the stage's data to the disk (fdatasync), so that it survives a crash or a
  // power cut; returns the bytes that are on the disk now. Throws std::runtime_error with
  // the reason when that fails.
  std::uint64_t sync();

  // Keeps the stage when the replacement ends without a commit.
  void keep_stage() noexcept;

  // Returns the path of the stage, or an empty path after the commit.
  [[nodiscard]] std::filesystem::path stage_path() const;

  // Returns the number of bytes of the appends that succeeded.
  [[nodiscard]] std::uint64_t size() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool keep_stage_ = false;
};

}  // namespace morvanta
