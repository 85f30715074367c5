// The event log: one structured record of what happened, printed to the
// console, appended to "logs/ostrel.log" as JSON lines and sent to the UI.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"
#include "support/unique_fd.h"

namespace ostrel {

class App;

enum class LogLevel { Info, Warning, Error, Debug };
enum class LogCategory { System, Server, Api };

std::string to_string(LogLevel level);
std::string to_string(LogCategory category);

struct LogEntry {
  std::string timestamp;  // local time, "%Y-%m-%d %H:%M:%S%.3f"
  LogLevel level = LogLevel::Info;
  LogCategory category = LogCategory::System;
  std::string message;
  std::optional<std::string> details;

  // A new entry stamped with the current local time.
  static LogEntry make(LogLevel level, LogCategory category, std::string message);
  LogEntry with_details(std::string text) &&;

  bool operator==(const LogEntry&) const = default;
};

// Compact JSON line form, keys in the fixed order, "details" null when absent.
std::string to_json_line(const LogEntry& entry);
nlohmann::ordered_json to_json(const LogEntry& entry);
// Parses one stored line (without its terminator); nullopt for damaged lines.
std::optional<LogEntry> parse_log_line(std::string_view line);
// "[timestamp] [Level] [Category] message"
std::string console_line(const LogEntry& entry);

struct LoggerState {
  std::filesystem::path log_file;
  // Kept open between entries, so an entry costs a status check and a write.
  UniqueFd append_fd;
  // The file's size after our last append; another size means someone else
  // wrote or cleared it since.
  off_t known_end = -1;

  // Builds the path under `app_data_dir` and creates "logs"; failures ignored.
  static LoggerState make(const std::filesystem::path& app_data_dir);
};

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
