/*
 * Builds the tray from a fixed menu and routes chosen items: the three server ids go to the
 * services that start, stop or restart the server and Wyoming together, and the settings, about
 * and logs ids are emitted as a "navigate" event before the main window is shown.
 */
#include "app/tray.h"

#include "app/services.h"

namespace ostrel {

std::vector<TrayMenuEntry> tray_menu_entries() {
  return {
      {"start_server", "Start Server", false},
      {"stop_server", "Stop Server", false},
      {"restart_server", "Restart Server", false},
      {"", "", true},
      {"settings", "Settings", true},
      {"about", "About", true},
      {"logs", "Logs", true},
      {"", "", true},
  };
}

Status setup_tray(const App& app) {
  // A tray that fails to be created stops here, so no server items are registered.
  if (auto created = app.platform().create_tray(tray_menu_entries()); !created) return created;
  app.register_tray_items({"start_server", "stop_server", "restart_server"});
  return {};
}

void handle_menu_event(const App& app, std::string_view id) {
  if (id == "start_server") {
    (void)start_services(app);  // a failure is logged and shown in the status
  } else if (id == "stop_server") {
    stop_services(app);
  } else if (id == "restart_server") {
    restart_services(app);
  } else if (id == "settings" || id == "about" || id == "logs") {
    app.emit("navigate", std::string(id));
    app.platform().show_main_window(false);
  }
}

}  // namespace ostrel
