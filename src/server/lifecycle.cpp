#include "server/lifecycle.h"

#include "app/tray.h"

namespace ostrel {

void set_server_status(const App& app, ServerRunStatus status) {
  app.state().with_lock([&](AppState& state) { state.server_status = status; });
  update_tray_menu(app, status);
  app.emit("state-changed", to_json(app.state().snapshot()));
}

// Placeholders until the HTTP server lands.
void start_server(const App&) {}
void stop_server(const App&) {}
void restart_server(const App&) {}

}  // namespace ostrel
