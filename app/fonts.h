#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <QFont>

namespace morvanta {

// Registers the Roboto faces shipped in assets/fonts with the application, so the window
// looks the same on systems without Roboto, and makes Roboto at the toolkit's default size
// the application font. `resolve` maps "assets/..." to a file (resource_path in the
// program), which is read by its native name. Returns false when a face could not be
// registered (the system's fonts are used then); throws only std::bad_alloc.
bool register_fonts(const std::function<std::filesystem::path(const std::string&)>& resolve);

// Returns "Roboto" at `points`, bold when asked.
QFont roboto(double points, bool bold = false);

// Size of the toolkit's default font, in points.
inline constexpr double kDefaultFontPoints = 13;

}  // namespace morvanta
