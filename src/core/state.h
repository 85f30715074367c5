// The shared application state: the user's settings and the HTTP server status.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/file_stamp.h"
#include "support/result.h"

namespace ostrel {

struct AppSettings {
  std::string default_voice;
  float default_speed = 1.0f;
  std::uint16_t port = 3000;
  bool delete_files_on_remove = true;

  bool operator==(const AppSettings&) const = default;
};

enum class ServerRunStatus { Stopped, Starting, Running, Stopping };

// The Wyoming text-to-speech service for Home Assistant: off by default; when
// on, it runs beside the HTTP server on its own port. Without network access
// it listens on loopback only; with it, on every interface, announced over
// mDNS.
struct WyomingSettings {
  bool enabled = false;
  std::uint16_t port = 10200;
  bool network = false;

  bool operator==(const WyomingSettings&) const = default;
};

// What the running Wyoming service reports (for /status and the UI).
struct WyomingStatus {
  bool running = false;
  std::string host;  // the address it listens on
  std::uint16_t port = 0;
  bool discovery = false;  // announced over mDNS
  // Why the last start failed (the port could not be bound); cleared by the
  // next start or stop.
  std::optional<std::string> start_error;
};

// Where a running HTTP server listens: the address it bound and its port.
struct ListenAddress {
  std::string host;
  std::uint16_t port = 0;
};

inline constexpr const char* kEveryInterface = "0.0.0.0";
inline constexpr const char* kLoopbackHost = "127.0.0.1";

struct AppState {
  AppSettings settings;
  ServerRunStatus server_status = ServerRunStatus::Stopped;
  // Counts server starts: a server's thread may change the status only while
  // no newer server has started.
  std::uint64_t server_generation = 0;
  // The IPv4 address the HTTP server binds: every interface for the desktop
  // application, loopback for the headless server unless it is told otherwise.
  std::string server_host = kEveryInterface;
  // Set while a server holds its port (Starting or Running): the port the
  // window's settings name may differ until the server restarts.
  std::optional<ListenAddress> server_listening;
  // Kept apart from AppSettings so the settings' JSON form stays as it is.
  WyomingSettings wyoming;
  WyomingStatus wyoming_status;
  // Counts Wyoming starts, like server_generation.
  std::uint64_t wyoming_generation = 0;
  // Wyoming services whose thread has not yet finished stopping; one that was
  // asked to stop still ends its connections and logs that it stopped.
  unsigned wyoming_threads = 0;
  // The key the HTTP API demands as `Authorization: Bearer <key>`; none by
  // default. Kept apart from the settings' JSON forms, so it never travels in
  // a "state-changed" event or a get_settings answer.
  std::optional<std::string> api_key;
  // A key given to this process alone (ostrel-server --api-key-file): the
  // store's key, which other processes may change, is then never read.
  bool api_key_pinned = false;
  // The store file as it was when api_key was last read from it; none when
  // the key was not read from the file or must be read again.
  std::optional<FileStamp> api_key_read_from;
};

std::string to_string(ServerRunStatus status);

// JSON forms. Keys come in field order; the store file uses its own form.
// The state's form adds "listening" ({"host", "port"}) only while the server
// holds its port.
nlohmann::ordered_json to_json(const AppSettings& settings);
nlohmann::ordered_json to_json(const AppState& state);
// Reading rules: the three required keys with their types, port within
// 0..65535, "delete_files_on_remove" optional (true); other keys ignored.
Result<AppSettings> settings_from_json(const nlohmann::json& value);
// {"enabled", "port", "network"}; reading takes each key as optional (its
// default when absent) and refuses a key of the wrong type or range.
nlohmann::ordered_json to_json(const WyomingSettings& settings);
Result<WyomingSettings> wyoming_settings_from_json(const nlohmann::json& value);
// {"running", "host", "port", "discovery"}; host and port are null when
// stopped; "error" follows only after a failed start.
nlohmann::ordered_json to_json(const WyomingStatus& status);

class AppStateManager {
 public:
  AppState snapshot() const;
  AppSettings settings() const;
  ServerRunStatus server_status() const;
  void replace_settings(const AppSettings& settings);
  std::optional<std::string> api_key() const;
  void set_api_key(std::optional<std::string> key);
  // The key for this process's life, whatever the store says.
  void pin_api_key(std::string key);

  // Runs `fn` with the state locked; keep it short and never call out of the core in it.
  template <typename F>
  auto with_lock(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(state_);
  }

 private:
  mutable std::mutex mutex_;
  AppState state_;
};

// The running server's shutdown sender, set by the server lifecycle.
struct ServerHandle {
  std::function<void()> shutdown;
};

class ServerHandleManager {
 public:
  void set(ServerHandle handle);
  std::optional<ServerHandle> take();

 private:
  std::mutex mutex_;
  std::optional<ServerHandle> handle_;
};

}  // namespace ostrel
