// One entry of the event log and its text forms: the stored JSON line, the UI's
// JSON value and the console line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel {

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

}  // namespace ostrel
