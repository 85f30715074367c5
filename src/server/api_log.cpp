/*
 * Builds one Api-category log entry, attaching details only when they are given, and passes it to
 * the app's log.
 */
#include "server/api_log.h"

#include "core/logger.h"

namespace ostrel {

void api_log(const App& app, LogLevel level, std::string message,
             std::optional<std::string> details) {
  LogEntry entry = LogEntry::make(level, LogCategory::Api, std::move(message));
  if (details) entry = std::move(entry).with_details(std::move(*details));
  log(app, std::move(entry));
}

}  // namespace ostrel
