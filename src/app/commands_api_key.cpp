#include "app/commands.h"
#include "core/logger.h"
#include "core/settings_store.h"
#include "support/secrets.h"

namespace ostrel {

namespace {

// 32 random bytes; the prefix tells a reader what the key is for.
constexpr std::size_t kKeyBytes = 32;
constexpr std::string_view kKeyPrefix = "ostrel-";

nlohmann::ordered_json key_json(const std::optional<std::string>& key) {
  return key ? nlohmann::ordered_json(*key) : nlohmann::ordered_json();
}

}  // namespace

// The window shows and copies the key, so it gets it back; the event log only
// learns that it changed.
void register_api_key_commands(CommandTable& table) {
  table.add_sync("get_api_key", [](const App& app, const nlohmann::json&) -> CommandResult {
    return CommandValue(key_json(app.state().api_key()));
  });
  table.add_sync("generate_api_key", [](const App& app, const nlohmann::json&) -> CommandResult {
    auto random = random_base64url(kKeyBytes);
    if (!random) return fail("Failed to generate an API key: " + random.error());
    std::string key = std::string(kKeyPrefix) + *random;
    if (auto saved = set_api_key(app, key); !saved) {
      return fail("Failed to save the API key: " + saved.error());
    }
    log_info(app, LogCategory::Server, "API key generated: requests to the server now need it");
    return CommandValue(key_json(key));
  });
  table.add_sync("clear_api_key", [](const App& app, const nlohmann::json&) -> CommandResult {
    if (auto saved = set_api_key(app, std::nullopt); !saved) {
      return fail("Failed to save the API key: " + saved.error());
    }
    log_info(app, LogCategory::Server, "API key cleared: requests to the server need no key");
    return CommandValue();
  });
}

}  // namespace ostrel
