#include "core/settings_store.h"

#include <fstream>
#include <sstream>

#include "core/tray_state.h"
#include "core/logger.h"
#include "support/atomic_file.h"
#include "support/console.h"
#include "support/system_error.h"
#include "support/json_text.h"

namespace ostrel {

namespace {

// A missing, unreadable or non-JSON store opens as an empty map.
nlohmann::json open_store(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  // The parser would skip a byte-order mark, which JSON does not allow.
  if (text.starts_with("\xEF\xBB\xBF")) return nlohmann::json::object();
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return nlohmann::json::object();
  return value;
}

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

void load_settings_at_startup(const App& app) {
  std::optional<AppSettings> loaded;
  if (auto dir = app.app_data_dir()) {
    nlohmann::json store = open_store(*dir / kSettingsFileName);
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

Status save_settings_to_store(const App& app, const AppSettings& settings) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  const auto file = *dir / kSettingsFileName;
  nlohmann::json store = open_store(file);
  store["app_settings"] = store_form(settings);
  std::error_code ignored;
  std::filesystem::create_directories(*dir, ignored);
  return write_file_atomically(
      file, indented_json(store));
}

void set_settings(const App& app, const AppSettings& settings) {
  app.state().replace_settings(settings);
  if (auto saved = save_settings_to_store(app, settings); !saved) {
    console_line("Failed to save settings to store: " + saved.error());
  }
  update_tray_menu(app, app.state().server_status());
  app.emit("state-changed", to_json(app.state().snapshot()));
}

}  // namespace ostrel
