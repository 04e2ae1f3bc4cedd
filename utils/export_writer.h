#pragma once

#include <string>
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
// Throws std::runtime_error with a readable reason when anything fails.
void write_address_file(const std::string& path, const std::vector<std::string>& addresses);

// Returns the bytes that write_address_file puts in a file at path. Never fails.
std::string format_address_file(const std::string& path, const std::vector<std::string>& addresses);
