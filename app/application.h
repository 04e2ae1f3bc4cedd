#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "app/app_options.h"

namespace morvanta {

// Prepares the application before any window exists: the Fusion style (the same on every
// system), the blue colour theme, the Roboto faces and the dark appearance. Needs a QApplication.
// `resolve` finds the font files (empty: resource_path). Throws only std::bad_alloc.
void prepare_application(
    const std::function<std::filesystem::path(const std::string&)>& resolve = {});

// Exit code of a start refused by the start-up gate.
inline constexpr int kExitNoConnection = 1;

// The program: prepares the application, creates the window, runs the start-up gate and,
// when it passes, shows the main screen sized for its screen (importing
// options.import_at_start, if any) and runs `event_loop` (empty: QApplication::exec)
// until the window is closed; then waits for a run's driver before the window and the
// state go. Returns the event loop's result, or kExitNoConnection when the gate refused
// the start (the event loop is then never entered). Needs a QApplication.
int run_application(AppOptions options = {}, const std::function<int()>& event_loop = {});

}  // namespace morvanta
