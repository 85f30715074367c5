/*
 * Reads and rewrites the settings store, a JSON object file in the application data directory, and
 * carries its values into the application state. Reading goes through read_store or open_store,
 * which cap size and nesting; store_from_text also refuses a byte-order mark and anything but an
 * object, and open_store turns every failure into an empty object. Every write goes through
 * update_store, which takes the lock file, reads the current store again, applies one change and
 * writes the whole object back, so keys it does not touch survive. Setters that also change memory
 * (set_api_key, set_server_network) change it only after the write succeeds.
 */
#include "core/settings_store.h"

#include <fmt/format.h>

#include "core/logger.h"
#include "core/tray_state.h"
#include "support/atomic_file.h"
#include "support/console.h"
#include "support/file_lock.h"
#include "support/file_read.h"
#include "support/json_limits.h"
#include "support/json_text.h"
#include "support/system_error.h"

namespace ostrel {

namespace {

// A store past these caps counts as unreadable; nothing larger is ever written,
// so a file we wrote always reads back.
constexpr JsonLimits kStoreLimits{.max_bytes = 4 * 1024 * 1024, .max_depth = 32};

// Owner-only while the store holds a key; the umask's usual otherwise.
unsigned store_mode(const nlohmann::json& store) {
  // contains checks only that the key is present, so a store whose "api_key" is empty or not a
  // string is still written 0600.
  return store.contains(kApiKeyStoreKey) ? 0600 : 0666;
}

Status write_store(const std::filesystem::path& dir, const nlohmann::json& store) {
  // Indentation can make a small, moderately nested store many times larger.
  const std::string text = indented_json(store);
  // Nothing is written when the text is too large, so the file on disk stays as it was and the
  // size cap on reading still holds for it.
  if (text.size() > kStoreLimits.max_bytes) {
    return fail(fmt::format("settings file would be larger than {} bytes", kStoreLimits.max_bytes));
  }
  return write_file_atomically(dir / kSettingsFileName, text, store_mode(store));
}

// Unlike to_json in state.cpp, this widens the float to double, so 1.1f is stored as
// 1.100000023841858; settings_from_json narrows it back to the same float.
nlohmann::json store_form(const AppSettings& settings) {
  // nlohmann::json keeps object keys sorted, which gives the alphabetical order.
  nlohmann::json value = nlohmann::json::object();
  value["default_voice"] = settings.default_voice;
  value["default_speed"] = static_cast<double>(settings.default_speed);
  value["port"] = settings.port;
  value["delete_files_on_remove"] = settings.delete_files_on_remove;
  return value;
}

}  // namespace

namespace {

Result<nlohmann::json> store_from_text(std::string_view text) {
  // The parser would skip a byte-order mark, which JSON does not allow.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("settings file starts with a byte-order mark");
  auto value = parse_json_within(text, kStoreLimits);
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail("settings file is not a JSON object");
  return std::move(*value);
}

}  // namespace

// Drops the reason; any failure, including an array or a byte-order mark, gives {}.
nlohmann::json settings_store_from_text(std::string_view text) {
  auto store = store_from_text(text);
  return store ? std::move(*store) : nlohmann::json::object();
}

Result<nlohmann::json> read_store(const std::filesystem::path& file) {
  auto text = read_regular_file(file, kStoreLimits.max_bytes);
  if (!text) return fail(text.error());
  return store_from_text(*text);
}

std::optional<std::string> stored_api_key(const nlohmann::json& store) {
  const auto key = store.find(kApiKeyStoreKey);
  // Worked cases: {"api_key": 5} and {"api_key": ""} both give none, and so does a store without
  // the key.
  if (key == store.end() || !key->is_string() || key->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return key->get<std::string>();
}

nlohmann::json open_store(const std::filesystem::path& file) {
  auto store = read_store(file);
  return store ? std::move(*store) : nlohmann::json::object();
}

namespace {

// Absent or unreadable: every interface, as the desktop always listened.
bool stored_server_network(const nlohmann::json& store) {
  const auto server = store.find(kDesktopServerStoreKey);
  // Only an explicit false selects loopback: a missing "desktop_server", a non-object, a missing
  // "network" or {"network": "no"} all give every interface.
  if (server == store.end() || !server->is_object()) return true;
  const auto network = server->find("network");
  return network == server->end() || !network->is_boolean() || network->get<bool>();
}

const char* server_host_for(bool network) { return network ? kEveryInterface : kLoopbackHost; }

}  // namespace

// The Wyoming settings come from their own read of the store. The key and host are then set
// whenever the data directory is known, even when "app_settings" is absent or invalid; only a
// valid "app_settings" replaces the settings, and an invalid one is logged as "No saved settings
// found".
void load_settings_at_startup(const App& app) {
  const WyomingSettings wyoming = load_wyoming_settings(app);
  app.state().with_lock([&](AppState& state) { state.wyoming = wyoming; });
  std::optional<AppSettings> loaded;
  // Without a data directory the key and server_host keep their current values.
  if (auto dir = app.app_data_dir()) {
    nlohmann::json store = open_store(*dir / kSettingsFileName);
    app.state().set_api_key(stored_api_key(store));
    const bool network = stored_server_network(store);
    app.state().with_lock([&](AppState& state) { state.server_host = server_host_for(network); });
    if (auto stored = store.find("app_settings"); stored != store.end()) {
      if (auto settings = settings_from_json(*stored)) loaded = *settings;
    }
  }
  if (!loaded) {
    log_info(app, LogCategory::System, "No saved settings found, using defaults");
    return;
  }
  log_info(app, LogCategory::System, "Settings loaded from store");
  app.state().replace_settings(*loaded);
}

namespace {

// Every change of the store is a read-modify-write under the lock file beside
// it, so that another process's update between our read and our write is
// read, not overwritten: the window and ostrel-server may share the file.
template <typename Change>
Status update_store(const App& app, Change change) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  std::error_code ignored;
  // Creates the directory so the lock file can exist on a first run; a failure here surfaces as
  // the lock's error.
  std::filesystem::create_directories(*dir, ignored);
  auto lock = FileLock::acquire(*dir / kSettingsLockFileName);
  if (!lock) return fail(lock.error());
  // Read only after the lock is held; an unreadable store reads as {}, and the file is then
  // rewritten holding only this change.
  nlohmann::json store = open_store(*dir / kSettingsFileName);
  change(store);
  // The lock object lives until return, past the write.
  return write_store(*dir, store);
}

// Rewrites the store with one top-level key replaced, keeping the others.
Status save_store_key(const App& app, const char* key, nlohmann::json value) {
  return update_store(app, [&](nlohmann::json& store) { store[key] = std::move(value); });
}

}  // namespace

Status set_api_key(const App& app, std::optional<std::string> key) {
  // None erases the key, so the next write drops back to the default mode.
  auto written = update_store(app, [&](nlohmann::json& store) {
    if (key)
      store[kApiKeyStoreKey] = *key;
    else
      store.erase(kApiKeyStoreKey);
  });
  if (!written) return written;
  // AppStateManager::set_api_key also clears api_key_read_from, so this key counts as not read
  // from the file.
  app.state().set_api_key(std::move(key));
  return {};
}

Status set_server_network(const App& app, bool network) {
  // Replaces the whole "desktop_server" object, so any other key inside it is dropped.
  auto written = save_store_key(app, kDesktopServerStoreKey, {{"network", network}});
  if (!written) return written;
  app.state().with_lock([&](AppState& state) { state.server_host = server_host_for(network); });
  return {};
}

Status save_settings_to_store(const App& app, const AppSettings& settings) {
  return save_store_key(app, "app_settings", store_form(settings));
}

WyomingSettings load_wyoming_settings(const App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return {};
  const nlohmann::json store = open_store(*dir / kSettingsFileName);
  const auto stored = store.find("wyoming");
  if (stored == store.end()) return {};
  // One bad field discards the whole object: {"enabled": true, "port": 0} loads as off on 10200.
  auto settings = wyoming_settings_from_json(*stored);
  return settings ? *settings : WyomingSettings{};
}

Status save_wyoming_settings(const App& app, const WyomingSettings& settings) {
  return save_store_key(app, "wyoming", nlohmann::json(to_json(settings)));
}

std::vector<std::string> load_allowed_hosts(const App& app) {
  constexpr std::size_t kMaxNames = 64;
  constexpr std::size_t kMaxNameBytes = 253;  // the longest DNS name
  std::vector<std::string> names;
  auto dir = app.app_data_dir();
  if (!dir) return names;
  const nlohmann::json store = open_store(*dir / kSettingsFileName);
  const auto listed = store.find("allowed_hosts");
  if (listed == store.end() || !listed->is_array()) return names;
  for (const auto& name : *listed) {
    // The cap counts accepted names, not entries: an array of 10 empty strings followed by 70
    // names yields the first 64 of those names.
    if (names.size() == kMaxNames) break;
    if (name.is_string() && !name.get_ref<const std::string&>().empty() &&
        name.get_ref<const std::string&>().size() <= kMaxNameBytes) {
      names.push_back(name.get<std::string>());
    }
  }
  return names;
}

void set_settings(const App& app, const AppSettings& settings) {
  // Memory changes before the save; when the save fails the new settings still stay in memory, and
  // the tray and event follow regardless.
  app.state().replace_settings(settings);
  if (auto saved = save_settings_to_store(app, settings); !saved) {
    console_line("Failed to save settings to store: " + saved.error());
  }
  update_tray_menu(app, app.state().server_status());
  app.emit("state-changed", to_json(app.state().snapshot()));
}

}  // namespace ostrel
