/*
 * Registers commands that read the whole app state, read the settings, and replace the settings
 * once they parse and pass a port check.
 */
#include "app/commands.h"
#include "app/services.h"
#include "core/settings_store.h"

namespace ostrel {

void register_state_commands(CommandTable& table) {
  table.add_sync("get_app_state", [](const App& app, const nlohmann::json&) -> CommandResult {
    return CommandValue(to_json(app.state().snapshot()));
  });
  table.add_sync("get_settings", [](const App& app, const nlohmann::json&) -> CommandResult {
    return CommandValue(to_json(app.state().settings()));
  });
  table.add_sync("set_settings", [](const App& app, const nlohmann::json& json) -> CommandResult {
    CommandArgs args("set_settings", json);
    auto value = args.required("settings");
    if (!value) return fail(value.error());
    auto settings = settings_from_json(*value);
    if (!settings) return fail(args.error("settings", settings.error()));
    // The Wyoming port is read under the state lock and a clash is refused before anything is
    // saved. For example, a settings port of 10200 while Wyoming already uses 10200 fails, and
    // set_settings is never called.
    const std::uint16_t wyoming_port =
        app.state().with_lock([](AppState& state) { return state.wyoming.port; });
    if (settings->port == wyoming_port) {
      return fail(args.error("settings",
                             "invalid value for `port`: " + port_taken_by_wyoming(wyoming_port)));
    }
    set_settings(app, *settings);
    return CommandValue();
  });
}

}  // namespace ostrel
