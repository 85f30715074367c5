// The application handle: cheap to copy, usable from any thread. It is how the
// core reaches the platform (directories, events, tray, notifications, window)
// and the shared state objects and executors.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/platform.h"
#include "core/state.h"

namespace ostrel {

class LoggerManager;

// Ids of the tray items whose enabled state follows the server status.
struct TrayMenuItems {
  std::string start_server;
  std::string stop_server;
  std::string restart_server;
};

class App {
  struct Context;

 public:
  explicit App(std::shared_ptr<Platform> platform);

  // A handle that does not keep the application alive, for callbacks that
  // long-lived holders (the interpreter, a runtime's queue) may outlive it with.
  class Weak {
   public:
    // The application while it still exists.
    std::optional<App> lock() const;

   private:
    friend class App;
    std::weak_ptr<Context> context_;
  };
  Weak weak() const;

  Platform& platform() const;

  Result<std::filesystem::path> app_data_dir() const;
  std::filesystem::path resources_dir() const;

  // Emits an event to the UI from any thread; failures are ignored.
  void emit(const std::string& event, const nlohmann::ordered_json& payload) const;
  // The same with a payload that is already compact JSON text.
  void emit_json(const std::string& event, std::string_view payload) const;

  AppStateManager& state() const;
  ServerHandleManager& server_handle() const;
  // The running Wyoming service's shutdown, set by its lifecycle.
  ServerHandleManager& wyoming_handle() const;

  // Absent until the set-up hook registers it.
  std::shared_ptr<LoggerManager> logger() const;
  void register_logger(std::shared_ptr<LoggerManager> logger) const;

  std::shared_ptr<const TrayMenuItems> tray_items() const;
  void register_tray_items(TrayMenuItems items) const;

  // The shared multi-threaded async runtime (async commands run here).
  boost::asio::thread_pool& runtime() const;
  // The pool for blocking work: child processes, downloads, the speech
  // engine's one-time set-up.
  boost::asio::thread_pool& blocking_pool() const;
  // The one blocking thread for generations' Python calls. They would queue
  // on the interpreter lock anyway; queued here, they run back to back on one
  // thread, without handing the lock from thread to thread, and the audio
  // buffers Python frees are reused warm by the next call on the same thread.
  boost::asio::thread_pool& python_worker() const;

  // Stops the runtimes after the work still queued has finished; call from
  // the main thread before the process exits.
  void shutdown() const;

 private:
  explicit App(std::shared_ptr<Context> context) : context_(std::move(context)) {}
  std::shared_ptr<Context> context_;
};

}  // namespace ostrel
