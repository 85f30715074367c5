/*
 * Turns the server's run status into the enabled state of the tray's start, stop and restart
 * items, and shows notifications whose outcome is only written to the console.
 */
#include "core/tray_state.h"

#include "support/console.h"

namespace ostrel {

void update_tray_menu(const App& app, ServerRunStatus status) {
  auto items = app.tray_items();
  if (!items) return;
  // Only Stopped enables start, and only Running enables stop and restart; any other status
  // disables all three.
  const bool stopped = status == ServerRunStatus::Stopped;
  const bool running = status == ServerRunStatus::Running;
  // Failures to set an item are ignored; the next one is still set.
  (void)app.platform().set_tray_item_enabled(items->start_server, stopped);
  (void)app.platform().set_tray_item_enabled(items->stop_server, running);
  (void)app.platform().set_tray_item_enabled(items->restart_server, running);
}

void notify(const App& app, const std::string& body) {
  if (auto shown = app.platform().show_notification("Ostrel", body); shown) {
    console_line("Notification sent: " + body);
  } else {
    console_line("Failed to send notification: " + shown.error());
  }
}

}  // namespace ostrel
