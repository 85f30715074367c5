// Ostrel's own picture for the window, the tray and notifications, carried
// inside the executable.
#pragma once

#include <filesystem>

#include "support/result.h"

namespace ostrel::shell {

// Main thread: makes the embedded icons the default icon of every window.
void install_window_icons();

// Writes the tray's icon as "ostrel.png" under `dir` (kept when unchanged) and
// returns its path; the tray host reads it from there.
Result<std::filesystem::path> write_tray_icon(const std::filesystem::path& dir);

}  // namespace ostrel::shell
