// The tray menu's logic: its items and the handler of chosen items. The
// enabled state of the server items lives in core/tray_state.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/platform.h"
#include "core/state.h"
#include "core/tray_state.h"

namespace ostrel {

// The menu in order; empty ids are separators. The platform adds "Quit".
std::vector<TrayMenuEntry> tray_menu_entries();

// Creates the tray and registers TrayMenuItems.
Status setup_tray(const App& app);
// A chosen menu item, by id; unknown ids do nothing.
void handle_menu_event(const App& app, std::string_view id);

}  // namespace ostrel
