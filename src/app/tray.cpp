#include "app/tray.h"

#include "server/lifecycle.h"
#include "support/console.h"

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
  if (auto created = app.platform().create_tray(tray_menu_entries()); !created) return created;
  app.register_tray_items({"start_server", "stop_server", "restart_server"});
  return {};
}

void update_tray_menu(const App& app, ServerRunStatus status) {
  auto items = app.tray_items();
  if (!items) return;
  const bool stopped = status == ServerRunStatus::Stopped;
  const bool running = status == ServerRunStatus::Running;
  // Failures to set an item are ignored; the next one is still set.
  (void)app.platform().set_tray_item_enabled(items->start_server, stopped);
  (void)app.platform().set_tray_item_enabled(items->stop_server, running);
  (void)app.platform().set_tray_item_enabled(items->restart_server, running);
}

void handle_menu_event(const App& app, std::string_view id) {
  if (id == "start_server") {
    start_server(app);
  } else if (id == "stop_server") {
    stop_server(app);
  } else if (id == "restart_server") {
    restart_server(app);
  } else if (id == "settings" || id == "about" || id == "logs") {
    app.emit("navigate", std::string(id));
    app.platform().show_main_window(false);
  }
}

void notify(const App& app, const std::string& body) {
  if (auto shown = app.platform().show_notification("Ostrel", body); shown) {
    console_line("Notification sent: " + body);
  } else {
    console_line("Failed to send notification: " + shown.error());
  }
}

}  // namespace ostrel
