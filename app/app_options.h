#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include <QString>

#include "app/desktop_services.h"
#include "run/verification_run.h"
#include "utils/files/email_loader.h"
#include "verifier/settings.h"

namespace morvanta {

// Runs `action` once after `delay_ms` milliseconds on the GUI thread.
using FrameTimer = std::function<void(int delay_ms, std::function<void()> action)>;

// Reads the addresses of the file at path (the system's name of the chosen file) for
// Import Emails. It runs on a thread of its own, tells `progress` (on that thread) how far
// it has come, and must return soon once stop is requested.
using ImportLoader = std::function<LoadResult(const std::filesystem::path& path,
                                              std::stop_token stop, LoadProgress progress)>;

// How long an import runs before the status line shows how far it has come: a quick one
// leaves the status line alone.
inline constexpr std::chrono::milliseconds kImportProgressDelay{500};

// What the window takes from outside. Every empty member falls back to the program's own
// choice, so the program passes a default-made value; tests replace the parts that would
// reach the desktop, the network or the clock.
struct AppOptions {
  // Message boxes, file dialogs and the shell; empty: QtDesktopServices.
  std::shared_ptr<DesktopServices> services;
  // The start-up gate's probe; empty: probe_connectivity(verifier_settings).
  std::function<bool()> connectivity_probe;
  // Maps "assets/..." to a file, which is opened by that name; empty: resource_path().
  std::function<std::filesystem::path(const std::string&)> resource_path;
  // The orb's timer; empty: a single-shot QTimer with the orb canvas as context, so frames
  // due after the canvas is gone are dropped.
  FrameTimer frame_timer;
  // The verifier's network constants; the program keeps the built-in defaults.
  VerifierSettings verifier_settings;
  // The check of one address; empty: the window's EmailVerifier, through `check`.
  VerificationRun::CheckFunction check;
  // The reading of an imported file; empty: load_emails with the program's bounds.
  ImportLoader loader;
  // How long an import runs before its progress is shown.
  std::chrono::milliseconds import_progress_delay = kImportProgressDelay;
  // A SOCKS5 proxy URL that the runs take from the start (the ALL_PROXY or all_proxy
  // environment variable of the program, as curl reads it); empty: none. Other schemes
  // are ignored with a line on standard output.
  std::string all_proxy;
  // A file to import once the main screen is shown (the program's command line); empty:
  // none.
  QString import_at_start;
};

}  // namespace morvanta
