/*
 * Converts settings, server state and Wyoming values to and from JSON, and implements the
 * mutex-guarded accessors of AppStateManager and ServerHandleManager. The readers check a stored
 * object field by field and return the first error as text, in the order the fields are checked.
 * Each manager method takes the manager's mutex for one read or one assignment and returns copies,
 * so a caller never holds a reference into the shared state.
 */
#include "core/state.h"

#include <string>

#include "support/numbers.h"

namespace ostrel {

std::string to_string(ServerRunStatus status) {
  switch (status) {
    case ServerRunStatus::Stopped: return "Stopped";
    case ServerRunStatus::Starting: return "Starting";
    case ServerRunStatus::Running: return "Running";
    case ServerRunStatus::Stopping: return "Stopping";
  }
  // Reached only for a value outside the four enumerators.
  return "Stopped";
}

nlohmann::ordered_json to_json(const AppSettings& settings) {
  nlohmann::ordered_json value;
  value["default_voice"] = settings.default_voice;
  // The UI sees the float's own shortest form (1.1), not its 64-bit widening.
  value["default_speed"] = shortest_double(settings.default_speed);
  value["port"] = settings.port;
  value["delete_files_on_remove"] = settings.delete_files_on_remove;
  return value;
}

nlohmann::ordered_json to_json(const AppState& state) {
  nlohmann::ordered_json value;
  value["settings"] = to_json(state.settings);
  value["server_status"] = to_string(state.server_status);
  if (state.server_listening) {
    value["listening"] = {{"host", state.server_listening->host},
                          {"port", state.server_listening->port}};
  }
  return value;
}

// Fields are checked in the order voice, speed, port, delete flag; the first failure is returned
// and the rest are not examined.
Result<AppSettings> settings_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail("invalid type: expected a settings object");
  AppSettings settings;
  auto voice = value.find("default_voice");
  if (voice == value.end()) return fail("missing field `default_voice`");
  if (!voice->is_string()) return fail("invalid type for `default_voice`: expected a string");
  settings.default_voice = voice->get<std::string>();

  auto speed = value.find("default_speed");
  if (speed == value.end()) return fail("missing field `default_speed`");
  if (!speed->is_number()) return fail("invalid type for `default_speed`: expected a number");
  // JSON has no form for an infinity: such a speed would be stored as null and
  // the whole store rejected at the next start.
  auto narrowed = narrow_to_finite_float(speed->get<double>());
  if (!narrowed) return fail("invalid value for `default_speed`: expected a finite f32");
  settings.default_speed = *narrowed;

  auto port = value.find("port");
  if (port == value.end()) return fail("missing field `port`");
  // nlohmann stores non-negative integers as unsigned: 3000 passes, 70000 and -5 fail the range
  // check, and 3000.0 is a float and fails as the wrong type.
  if (port->is_number_integer()) {
    // Signed covers "-0", which is the integer 0.
    const bool in_range = port->is_number_unsigned() ? port->get<std::uint64_t>() <= 65535
                                                     : port->get<std::int64_t>() == 0;
    if (!in_range) return fail("invalid value for `port`: expected u16");
    // Port 0 is accepted here, unlike the Wyoming port.
    settings.port = port->is_number_unsigned()
                        ? static_cast<std::uint16_t>(port->get<std::uint64_t>())
                        : std::uint16_t{0};
  } else {
    return fail("invalid type for `port`: expected u16");
  }

  auto remove = value.find("delete_files_on_remove");
  if (remove != value.end()) {
    if (!remove->is_boolean()) {
      return fail("invalid type for `delete_files_on_remove`: expected a boolean");
    }
    settings.delete_files_on_remove = remove->get<bool>();
  }
  return settings;
}

nlohmann::ordered_json to_json(const WyomingSettings& settings) {
  return {{"enabled", settings.enabled}, {"port", settings.port}, {"network", settings.network}};
}

Result<WyomingSettings> wyoming_settings_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail("invalid type: expected a wyoming settings object");
  WyomingSettings settings;
  // Each pair points at the field it fills; an absent key leaves that field's default.
  for (auto [key, field] :
       {std::pair{"enabled", &settings.enabled}, std::pair{"network", &settings.network}}) {
    const auto found = value.find(key);
    if (found == value.end()) continue;
    if (!found->is_boolean())
      return fail(std::string("invalid type for `") + key + "`: expected a boolean");
    *field = found->get<bool>();
  }
  if (const auto port = value.find("port"); port != value.end()) {
    // A negative number or 10200.0 is not unsigned and is refused along with 0 and values above
    // 65535.
    if (!port->is_number_unsigned() || port->get<std::uint64_t>() == 0 ||
        port->get<std::uint64_t>() > 65535) {
      return fail("invalid value for `port`: expected a port from 1 to 65535");
    }
    settings.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  }
  return settings;
}

nlohmann::ordered_json to_json(const WyomingStatus& status) {
  nlohmann::ordered_json value;
  value["running"] = status.running;
  // Host and port are null whenever the service is not running, whatever the fields hold, and
  // discovery is forced to false.
  value["host"] = status.running ? nlohmann::ordered_json(status.host) : nlohmann::ordered_json();
  value["port"] = status.running ? nlohmann::ordered_json(status.port) : nlohmann::ordered_json();
  value["discovery"] = status.running && status.discovery;
  // The error is reported even while not running, which is the case after a failed start.
  if (status.start_error) value["error"] = *status.start_error;
  return value;
}

AppState AppStateManager::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

AppSettings AppStateManager::settings() const {
  std::lock_guard lock(mutex_);
  return state_.settings;
}

ServerRunStatus AppStateManager::server_status() const {
  std::lock_guard lock(mutex_);
  return state_.server_status;
}

void AppStateManager::replace_settings(const AppSettings& settings) {
  std::lock_guard lock(mutex_);
  state_.settings = settings;
}

std::optional<std::string> AppStateManager::api_key() const {
  std::lock_guard lock(mutex_);
  return state_.api_key;
}

void AppStateManager::set_api_key(std::optional<std::string> key) {
  std::lock_guard lock(mutex_);
  state_.api_key = std::move(key);
  // The key no longer counts as read from the store file.
  state_.api_key_read_from.reset();
}

void AppStateManager::pin_api_key(std::string key) {
  std::lock_guard lock(mutex_);
  state_.api_key = std::move(key);
  // Unlike set_api_key, this leaves api_key_read_from as it is.
  state_.api_key_pinned = true;
}

void ServerHandleManager::set(ServerHandle handle) {
  std::lock_guard lock(mutex_);
  handle_ = std::move(handle);
}

std::optional<ServerHandle> ServerHandleManager::take() {
  std::lock_guard lock(mutex_);
  // The manager is left empty, so of two takes only the first gets the shutdown sender.
  return std::exchange(handle_, std::nullopt);
}

}  // namespace ostrel
