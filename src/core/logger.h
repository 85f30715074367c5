// The event log: one structured record of what happened, printed to the
// console, appended to "logs/ostrel.log" as JSON lines and sent to the UI.
// The entry's forms live in log_entry.h, the file in log_file.h; this is the
// manager that fans an entry out to all three.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log_entry.h"
#include "core/log_file.h"
#include "support/result.h"

namespace ostrel {

class App;

// The lock around the log file; every access to the file happens under it.
class LoggerManager {
 public:
  explicit LoggerManager(LoggerState state) : state_(std::move(state)) {}

  template <typename F>
  auto with_lock(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(state_);
  }

 private:
  std::mutex mutex_;
  LoggerState state_;
};

// Records an entry: console line, file line, "log-entry" event. Never fails.
void log(const App& app, LogEntry entry);
void log_info(const App& app, LogCategory category, std::string message);

// The last 1000 valid entries of the file, oldest first.
std::vector<LogEntry> read_logs(const App& app);
Status clear_logs(const App& app);
std::optional<std::string> get_log_file_path(const App& app);

}  // namespace ostrel
