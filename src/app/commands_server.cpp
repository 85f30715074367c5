#include "app/commands.h"
#include "app/services.h"
#include "core/settings_store.h"

namespace ostrel {

// Starting and stopping never fail: what happened is reported through the
// event log, "server-error" and the status. The Wyoming service starts and
// stops with the server. Where the server listens (every interface or this
// machine only) is stored at once and used from its next start.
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
  table.add_sync(
      "set_wyoming_settings", [](const App& app, const nlohmann::json& json) -> CommandResult {
        CommandArgs args("set_wyoming_settings", json);
        auto value = args.required("settings");
        if (!value) return fail(value.error());
        auto settings = wyoming_settings_from_json(*value);
        if (!settings) return fail(args.error("settings", settings.error()));
        const std::uint16_t http_port = app.state().settings().port;
        if (settings->port == http_port) {
          return fail(args.error("settings",
                                 "invalid value for `port`: " + port_taken_by_server(http_port)));
        }
        // A service that could not start is in the status, with its reason.
        (void)apply_wyoming_settings(app, *settings);
        return CommandValue(
            to_json(app.state().with_lock([](AppState& state) { return state.wyoming_status; })));
      });
  table.add_sync("get_server_network", [](const App& app, const nlohmann::json&) -> CommandResult {
    return CommandValue(nlohmann::ordered_json(
        app.state().with_lock([](AppState& state) { return state.server_host != kLoopbackHost; })));
  });
  table.add_sync("set_server_network",
                 [](const App& app, const nlohmann::json& json) -> CommandResult {
                   CommandArgs args("set_server_network", json);
                   auto network = args.required("network");
                   if (!network) return fail(network.error());
                   if (!network->is_boolean()) {
                     return fail(args.error("network", "invalid type: expected a boolean"));
                   }
                   if (auto saved = set_server_network(app, network->get<bool>()); !saved) {
                     return fail("Failed to save settings to store: " + saved.error());
                   }
                   return CommandValue();
                 });
  table.add_sync("get_wyoming_status", [](const App& app, const nlohmann::json&) -> CommandResult {
    return CommandValue(
        to_json(app.state().with_lock([](AppState& state) { return state.wyoming_status; })));
  });
}

}  // namespace ostrel
