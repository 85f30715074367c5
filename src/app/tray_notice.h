// The first time the window hides to the tray, a notification says that Ostrel
// keeps running there, so that closing the window does not look like quitting.
// Once per user: a marker file in the data directory remembers that it was
// shown.
#pragma once

#include <filesystem>

#include "core/app.h"

namespace ostrel {

inline constexpr const char* kTrayNoticeMarker = "tray-notice-shown";
inline constexpr const char* kTrayNoticeText =
    "Ostrel keeps running in the tray. Choose Quit in the tray menu to end it.";

// Call when the main window was hidden to the tray. Returns at once: the
// notification is sent from the blocking pool, and only a notification that
// the desktop took is remembered.
void on_window_hidden_to_tray(const App& app);

}  // namespace ostrel
