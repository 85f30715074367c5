#include "core/logger.h"

#include "core/app.h"
#include "support/console.h"
#include "support/system_error.h"
#include "support/utf8.h"

namespace ostrel {

namespace {

constexpr std::size_t kMaxEntries = 1000;

}  // namespace

void LoggerManager::append(std::string_view line) {
  InPlaceAppend outcome;
  {
    std::shared_lock lock(mutex_);
    outcome = append_line_in_place(state_, line);
  }
  if (outcome == InPlaceAppend::Written) return;
  std::unique_lock lock(mutex_);
  if (outcome == InPlaceAppend::CutShort) {
    state_.cut_short = true;
  } else {
    append_line(state_, line);
  }
}

void log(const App& app, LogEntry entry) {
  console_line(console_line(entry));
  if (auto logger = app.logger()) {
    std::string line = to_json_line(entry);
    line += '\n';
    logger->append(line);
  }
  app.emit("log-entry", to_json(entry));
}

void log_info(const App& app, LogCategory category, std::string message) {
  log(app, LogEntry::make(LogLevel::Info, category, std::move(message)));
}

std::vector<LogEntry> read_logs(const App& app) {
  auto logger = app.logger();
  if (!logger) return {};
  return logger->with_lock(
      [](LoggerState& state) { return read_last_entries(state.log_file, kMaxEntries); });
}

Status clear_logs(const App& app) {
  auto logger = app.logger();
  if (!logger) return fail("Logger not initialized");
  const int error =
      logger->with_lock([](LoggerState& state) { return truncate_log(state.log_file); });
  if (error != 0) return fail("Failed to clear logs", os_error_text(error));
  log_info(app, LogCategory::System, "Logs cleared");
  return {};
}

std::optional<std::string> get_log_file_path(const App& app) {
  auto logger = app.logger();
  if (!logger) return std::nullopt;
  return logger->with_lock([](LoggerState& state) { return lossy_utf8(state.log_file.native()); });
}

}  // namespace ostrel
