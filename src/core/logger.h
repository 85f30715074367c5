// The event log: one structured record of what happened, printed to the
// console, appended to "logs/ostrel.log" as JSON lines and sent to the UI.
// The entry's forms live in log_entry.h, the file in log_file.h; this is the
// manager that fans an entry out to all three.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_entry.h"
#include "core/log_file.h"
#include "support/result.h"

namespace ostrel {

class App;

// The log file shared by every thread. Appends run side by side while the
// open file is still the log (each line is one O_APPEND write, which the
// kernel keeps whole); reopening, reading and clearing hold it alone.
class LoggerManager {
 public:
  explicit LoggerManager(LoggerState state) : state_(std::move(state)) {}

  void append(std::string_view line);

  template <typename F>
  auto with_lock(F&& fn) {
    std::unique_lock lock(mutex_);
    return fn(state_);
  }

 private:
  std::shared_mutex mutex_;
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
