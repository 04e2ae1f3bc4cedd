#include "utils/files/resource_path.h"

#include <cstdint>
#include <system_error>

#if defined(_WIN32)
#ifndef NOMINMAX  // MinGW's C++ headers define it already
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

// The build passes these in; the fallbacks keep the file compiling on its own.
#ifndef MORVANTA_DATA_DIR
#define MORVANTA_DATA_DIR ""
#endif
#ifndef MORVANTA_DATA_DIR_FROM_BIN
#define MORVANTA_DATA_DIR_FROM_BIN "../share/morvanta"
#endif
#ifndef MORVANTA_SOURCE_DIR
#define MORVANTA_SOURCE_DIR ""
#endif
#ifndef MORVANTA_BINARY_DIR
#define MORVANTA_BINARY_DIR ""
#endif
#ifndef MORVANTA_HELPER_BUILD_DIR
#define MORVANTA_HELPER_BUILD_DIR ""
#endif

namespace morvanta {

namespace {

namespace fs = std::filesystem;

// Returns the absolute path of the running executable, or an empty path when the system
// does not tell.
fs::path executable_path() {
  std::error_code ec;
#if defined(_WIN32)
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A full buffer means the name may have been cut short: grow and ask again.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  fs::path path(buffer);
#elif defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  fs::path path(buffer.c_str());
#else
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
#endif
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical;
}

// True when `path` lies inside the directory `dir` (both absolute and normalised).
bool is_inside(const fs::path& path, const fs::path& dir) {
  if (dir.empty()) return false;
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

// True when the running executable `exe` lies inside this build's tree.
bool runs_from_build_tree(const fs::path& exe) {
  std::error_code ec;
  const fs::path binary_dir = fs::weakly_canonical(fs::path(MORVANTA_BINARY_DIR), ec);
  return !ec && !exe.empty() && is_inside(exe, binary_dir);
}

}  // namespace

std::vector<fs::path> resource_bases() {
  std::vector<fs::path> bases;
  const fs::path exe = executable_path();
  if (!exe.empty()) {
    const fs::path dir = exe.parent_path();
    bases.push_back(dir);
    // An installed tree keeps its data folder at one place relative to its programs (such
    // as <prefix>/share/morvanta beside <prefix>/bin), wherever the tree was moved to.
    bases.push_back((dir / MORVANTA_DATA_DIR_FROM_BIN).lexically_normal());
  }
  if (const fs::path data = MORVANTA_DATA_DIR; !data.empty()) bases.push_back(data);
  // A program started from its build tree reads the artwork straight from the sources.
  if (runs_from_build_tree(exe)) {
    if (const fs::path source = MORVANTA_SOURCE_DIR; !source.empty()) bases.push_back(source);
  }
  return bases;
}

fs::path resolve_resource(const std::vector<fs::path>& bases, const fs::path& fallback,
                          const std::string& relative) {
  // The relative path is written with "/"; the result, which messages show, takes the
  // system's own separators throughout.
  for (const fs::path& base : bases) {
    std::error_code ec;
    fs::path candidate = (base / relative).make_preferred();
    if (fs::exists(candidate, ec)) return candidate;
  }
  return (fallback / relative).make_preferred();
}

fs::path resource_path(const std::string& relative) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) cwd = fs::path(".");
  return resolve_resource(resource_bases(), cwd, relative);
}

fs::path helper_program_path(const std::string& name) {
#ifdef _WIN32
  const std::string file = name + ".exe";
#else
  const std::string& file = name;
#endif
  const fs::path exe = executable_path();
  if (exe.empty()) return fs::path(file);
  const fs::path beside = exe.parent_path() / file;
  std::error_code ec;
  if (fs::exists(beside, ec)) return beside;
  // The installed helper folder, at its place relative to the programs' folder.
  if (const fs::path installed = exe.parent_path() / MORVANTA_HELPER_DIR_FROM_BIN / file;
      fs::exists(installed, ec))
    return installed.lexically_normal();
  if (const fs::path built = MORVANTA_HELPER_BUILD_DIR;
      !built.empty() && runs_from_build_tree(exe)) {
    if (fs::exists(built / file, ec)) return built / file;
  }
  return beside;
}

}  // namespace morvanta
