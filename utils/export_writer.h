#pragma once

#include <string>
#include <vector>

// Writes addresses to path, replacing any file of that name. A path ending in ".csv"
// (case-sensitive) gets CSV: the header record "Email", then one record per address, each
// ended by CR LF, nothing quoted. Any other path gets plain text: each address followed by
// the platform's line ending (CR LF on Windows, LF elsewhere).
//
// The text goes to a temporary file in the same folder, which replaces the target only
// once every byte is written and flushed to disk. Throws std::runtime_error with a
// readable reason when anything fails; the previous file, if any, is then left as it was
// and no temporary file stays behind.
void write_address_file(const std::string& path, const std::vector<std::string>& addresses);

// Returns the bytes that write_address_file puts in a file at path. Never fails.
std::string format_address_file(const std::string& path, const std::vector<std::string>& addresses);
