/*
 * Registers the log commands: all entries read as a JSON array, clearing them, and the log file's
 * path, which is null when get_log_file_path returns none.
 */
#include "app/commands.h"
#include "core/logger.h"

namespace ostrel {

void register_log_commands(CommandTable& table) {
  table.add_sync("get_logs", [](const App& app, const nlohmann::json&) -> CommandResult {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const LogEntry& entry : read_logs(app)) entries.push_back(to_json(entry));
    return CommandValue(std::move(entries));
  });
  table.add_sync("clear_logs", [](const App& app, const nlohmann::json&) -> CommandResult {
    // A failed clear returns clear_logs' error text unchanged, with no command prefix.
    if (auto cleared = clear_logs(app); !cleared) return fail(cleared.error());
    return CommandValue();
  });
  table.add_sync("get_log_file_path", [](const App& app, const nlohmann::json&) -> CommandResult {
    auto path = get_log_file_path(app);
    return CommandValue(path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json());
  });
}

}  // namespace ostrel
