#include "app/commands.h"
#include "server/lifecycle.h"

namespace ostrel {

// The server commands never fail: what happened is reported through the
// event log, "server-error" and the status.
void register_server_commands(CommandTable& table) {
  table.add_sync("start_server", [](const App& app, const nlohmann::json&) -> CommandResult {
    start_server(app);
    return CommandValue();
  });
  table.add_sync("stop_server", [](const App& app, const nlohmann::json&) -> CommandResult {
    stop_server(app);
    return CommandValue();
  });
  table.add_sync("restart_server", [](const App& app, const nlohmann::json&) -> CommandResult {
    restart_server(app);
    return CommandValue();
  });
  table.add_sync("get_server_status", [](const App& app, const nlohmann::json&) -> CommandResult {
    return CommandValue(nlohmann::ordered_json(to_string(app.state().server_status())));
  });
}

}  // namespace ostrel
