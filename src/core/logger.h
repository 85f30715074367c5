// The event log: one structured record of what happened, printed to the
// console, appended to "logs/ostrel.log" as JSON lines and sent to the UI.
// The entry's forms live in log_entry.h, the file in log_file.h; this is the
// manager that fans an entry out to all three.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/log_entry.h"
#include "core/log_file.h"
#include "support/result.h"

namespace ostrel {

// The log shared by every thread. A caller only formats its entry and queues
// it; one writer thread takes whatever has gathered and prints it with one
// console write, appends it with one file write (a single O_APPEND write,
// which the kernel keeps whole against other processes) and sends each entry
// to the window. An entry waits at most a few milliseconds before it is
// written, so a crash loses no more than that.
class LoggerManager {
 public:
  // `app` receives the "log-entry" events; an empty handle sends none.
  LoggerManager(LoggerState state, App::Weak app);
  ~LoggerManager();
  LoggerManager(const LoggerManager&) = delete;
  LoggerManager& operator=(const LoggerManager&) = delete;

  // Queues one entry: its console line and its file line, both unterminated.
  void append(std::string_view console, std::string_view line);
  // Returns once every entry queued before the call is written and sent.
  void flush();

  // Runs `fn` on the file with every earlier entry written and no write under way.
  template <typename F>
  auto with_lock(F&& fn) {
    flush();
    auto guard = lock_file();
    return fn(file_state());
  }

 private:
  struct Writer;
  std::unique_lock<std::mutex> lock_file();
  LoggerState& file_state();

  std::shared_ptr<Writer> writer_;
  std::thread thread_;
};

// Records an entry: console line, file line, "log-entry" event. Never fails.
void log(const App& app, LogEntry entry);
void log_info(const App& app, LogCategory category, std::string message);
// Waits until every entry logged so far is written and sent.
void flush_logs(const App& app);

// The last 1000 valid entries of the file, oldest first.
std::vector<LogEntry> read_logs(const App& app);
Status clear_logs(const App& app);
std::optional<std::string> get_log_file_path(const App& app);

}  // namespace ostrel
