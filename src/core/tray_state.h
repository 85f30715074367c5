// What the core shows on the desktop without knowing the tray's menu: the
// enabled state of the server items, and notifications.
#pragma once

#include <string>

#include "core/app.h"
#include "core/state.h"

namespace ostrel {

// Start/stop/restart enabled states for `status`, set in that order; nothing
// before the tray has registered its items.
void update_tray_menu(const App& app, ServerRunStatus status);
// Shows a notification titled "Ostrel"; the outcome is only printed.
void notify(const App& app, const std::string& body);

}  // namespace ostrel
