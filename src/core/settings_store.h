// The settings store file "settings.json" in the application data directory:
// a JSON object whose "app_settings" key holds the settings. Other top-level
// keys are kept when the file is rewritten.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/state.h"
#include "support/result.h"

#include <string>
#include <vector>

namespace ostrel {

inline constexpr const char* kSettingsFileName = "settings.json";
// Held around every update of the store, by every process (see FileLock).
inline constexpr const char* kSettingsLockFileName = "settings.json.lock";

// The store's content as a JSON object: an empty one for text that is not a
// JSON object or exceeds the store's caps on size and nesting.
nlohmann::json settings_store_from_text(std::string_view text);
// The store file's content the same way. A missing, unreadable or non-JSON
// store opens as an empty object; only a regular file within the cap is read,
// so a FIFO of that name cannot block and a huge file is not loaded.
nlohmann::json open_store(const std::filesystem::path& file);
// The same, with the reason when the file cannot be read or is no JSON object.
Result<nlohmann::json> read_store(const std::filesystem::path& file);

// Start-up loading: logs which way it went and replaces the settings on success.
void load_settings_at_startup(const App& app);
// Writes the settings under "app_settings" (speed widened to 64 bits, keys in
// alphabetical order, two-space indentation) through a temporary file.
Status save_settings_to_store(const App& app, const AppSettings& settings);
// set_settings: replace in memory, save (failure only printed), tray, event.
void set_settings(const App& app, const AppSettings& settings);

// The host names the user lets the server answer to besides this machine's
// own: the optional top-level "allowed_hosts" array of strings (absent by
// default; edited by hand; kept when the settings are saved). Entries that
// are not names are skipped; at most 64 are read.
std::vector<std::string> load_allowed_hosts(const App& app);

// The Wyoming service's settings: the optional top-level "wyoming" object
// ({"enabled", "port", "network"}, each key optional). Absent or unreadable:
// the defaults (off, 10200, loopback only). Read at start-up with the other
// settings; saving keeps every other key of the file.
WyomingSettings load_wyoming_settings(const App& app);
Status save_wyoming_settings(const App& app, const WyomingSettings& settings);

// Whether the desktop's HTTP server listens on every interface (the default)
// or on this machine only: the optional top-level "desktop_server" object's
// "network" boolean. Loaded at start-up into AppState::server_host; setting
// it stores it and changes server_host, which the next start uses.
inline constexpr const char* kDesktopServerStoreKey = "desktop_server";
Status set_server_network(const App& app, bool network);

// The API key is the optional top-level "api_key" string (absent: none), so
// that a build without it keeps the key when it saves the settings. While a
// key is stored, the file is written readable by its owner alone.
inline constexpr const char* kApiKeyStoreKey = "api_key";
// Stores `key` (none: removes it) and, once that is written, makes it the key
// in memory; on failure nothing changes.
Status set_api_key(const App& app, std::optional<std::string> key);
// The key in a store's content: a non-empty string; anything else is none.
std::optional<std::string> stored_api_key(const nlohmann::json& store);

}  // namespace ostrel
