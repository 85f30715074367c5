#include "app/services.h"

#include "core/settings_store.h"
#include "server/lifecycle.h"
#include "support/console.h"
#include "wyoming/lifecycle.h"

namespace ostrel {

namespace {

// Starting or running: the Wyoming service belongs beside it.
bool server_up(const App& app) {
  const ServerRunStatus status = app.state().server_status();
  return status == ServerRunStatus::Starting || status == ServerRunStatus::Running;
}

}  // namespace

Status start_services(const App& app) {
  start_server(app);
  // A server that could not start (port in use) takes the Wyoming service with it.
  if (server_up(app)) return wyoming::start_wyoming(app);
  return {};
}

void stop_services(const App& app) {
  wyoming::stop_wyoming(app);
  stop_server(app);
}

void restart_services(const App& app) {
  restart_server(app);
  wyoming::stop_wyoming(app);
  // A restart refused or failed leaves the server stopped, and the Wyoming service with it.
  // A failure is in the log and the Wyoming status; the window shows both.
  if (app.state().server_status() != ServerRunStatus::Stopped) (void)wyoming::start_wyoming(app);
}

Status apply_wyoming_settings(const App& app, const WyomingSettings& settings) {
  // The same settings after a failed start: try again, the port may be free now.
  const bool changed = app.state().with_lock([&](AppState& state) {
    const bool differs = state.wyoming != settings || state.wyoming_status.start_error;
    state.wyoming = settings;
    return differs;
  });
  if (auto saved = save_wyoming_settings(app, settings); !saved)
    console_line("Failed to save settings to store: " + saved.error());
  if (!changed) return {};
  wyoming::stop_wyoming(app);
  if (server_up(app)) return wyoming::start_wyoming(app);
  return {};
}

std::string port_taken_by_server(std::uint16_t port) {
  return "port " + std::to_string(port) + " is the server's port; choose another";
}

std::string port_taken_by_wyoming(std::uint16_t port) {
  return "port " + std::to_string(port) + " is the Home Assistant (Wyoming) port; choose another";
}

}  // namespace ostrel
