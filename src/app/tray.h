// The tray menu's logic: its items, the enabled state of the server items per
// server status, the handler of chosen items, and desktop notifications.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/platform.h"
#include "core/state.h"

namespace ostrel {

// The menu in order; empty ids are separators. The platform adds "Quit".
std::vector<TrayMenuEntry> tray_menu_entries();

// Creates the tray and registers TrayMenuItems.
Status setup_tray(const App& app);
// Start/stop/restart enabled states for `status`, set in that order.
void update_tray_menu(const App& app, ServerRunStatus status);
// A chosen menu item, by id; unknown ids do nothing.
void handle_menu_event(const App& app, std::string_view id);
// Shows a notification titled "Ostrel"; the outcome is only printed.
void notify(const App& app, const std::string& body);

}  // namespace ostrel
