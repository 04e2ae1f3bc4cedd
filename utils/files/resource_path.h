#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvanta {

// Returns `relative` (such as "assets/icon1.png") joined to the first resource base that
// holds it: the executable's directory, the installed data folder (next to the executable's
// prefix, then the configured one) and, for a program run from its build tree, the source
// tree. When none holds it, returns it joined to the current working directory. The path
// is the system's own, as the executable's location gave it: open it as it is, since a
// folder name need not be UTF-8 (POSIX) nor fit the ANSI code page (Windows). Never
// throws; the result may name a file that does not exist.
std::filesystem::path resource_path(const std::string& relative);

// Returns the resource bases in the order resource_path searches them (without the current
// working directory, which is the last resort). Throws only std::bad_alloc; empty entries are left
// out.
std::vector<std::filesystem::path> resource_bases();

// Returns `relative` joined to the first of `bases` in which it exists, else joined to
// `fallback`. Throws only std::bad_alloc.
std::filesystem::path resolve_resource(const std::vector<std::filesystem::path>& bases,
                                       const std::filesystem::path& fallback,
                                       const std::string& relative);

// Returns the path of the helper program `name` (with the system's suffix for programs):
// beside the running executable, in the installed helper folder (libexec/morvanta
// relative to the programs' folder), or, for a program run from its
// build tree, where the build put it. When neither holds it, the path beside the executable
// (or the bare name when the system does not tell where that is). Throws only std::bad_alloc; the
// result may name a file that does not exist.
std::filesystem::path helper_program_path(const std::string& name);

}  // namespace morvanta
