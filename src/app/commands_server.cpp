#include "app/commands.h"
#include "app/services.h"
#include "core/settings_store.h"

namespace ostrel {

// The server commands never fail: what happened is reported through the
// event log, "server-error" and the status. The Wyoming service starts and
// stops with the server.
void register_server_commands(CommandTable& table) {
  table.add_sync("start_server", [](const App& app, const nlohmann::json&) -> CommandResult {
    (void)start_services(app);  // a failure is logged and shown in the status
    return CommandValue();
  });
  table.add_sync("stop_server", [](const App& app, const nlohmann::json&) -> CommandResult {
    stop_services(app);
    return CommandValue();
  });
  table.add_sync("restart_server", [](const App& app, const nlohmann::json&) -> CommandResult {
    restart_services(app);
    return CommandValue();
  });
  table.add_sync("get_server_status", [](const App& app, const nlohmann::json&) -> CommandResult {
    return CommandValue(nlohmann::ordered_json(to_string(app.state().server_status())));
  });
  table.add_sync(
      "get_wyoming_settings", [](const App& app, const nlohmann::json&) -> CommandResult {
        return CommandValue(
            to_json(app.state().with_lock([](AppState& state) { return state.wyoming; })));
      });
  table.add_sync("set_wyoming_settings",
                 [](const App& app, const nlohmann::json& json) -> CommandResult {
                   CommandArgs args("set_wyoming_settings", json);
                   auto value = args.required("settings");
                   if (!value) return fail(value.error());
                   auto settings = wyoming_settings_from_json(*value);
                   if (!settings) return fail(args.error("settings", settings.error()));
                   apply_wyoming_settings(app, *settings);
                   return CommandValue();
                 });
  table.add_sync("get_wyoming_status", [](const App& app, const nlohmann::json&) -> CommandResult {
    return CommandValue(
        to_json(app.state().with_lock([](AppState& state) { return state.wyoming_status; })));
  });
}

}  // namespace ostrel
