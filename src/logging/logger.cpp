#include "logging/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "app/app.h"
#include "support/console.h"
#include "support/system_error.h"
#include "support/utf8.h"

namespace ostrel {

namespace {

constexpr std::size_t kMaxEntries = 1000;
constexpr std::size_t kReadChunk = 64 * 1024;

std::string local_timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("{}.{:03}", buffer, millis);
}

std::optional<LogLevel> level_from(std::string_view name) {
  for (auto level : {LogLevel::Info, LogLevel::Warning, LogLevel::Error, LogLevel::Debug}) {
    if (to_string(level) == name) return level;
  }
  return std::nullopt;
}

std::optional<LogCategory> category_from(std::string_view name) {
  for (auto category : {LogCategory::System, LogCategory::Server, LogCategory::Api}) {
    if (to_string(category) == name) return category;
  }
  return std::nullopt;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// True when the file's last byte is not a line feed. An append that was cut
// short (a crash, a full disk) leaves such a partial line; the next entry then
// starts on a line of its own instead of being joined to it and lost with it.
bool ends_mid_line(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size == 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

// Walks the file backwards in chunks and collects the last `limit` lines that
// parse, which gives the same entries as a forward pass over the whole file
// while reading only as much of its end as it needs. Lines are split at "\n";
// a final "\n" ends the last line rather than starting an empty one.
std::vector<LogEntry> read_last_entries(const std::filesystem::path& file, std::size_t limit) {
  std::vector<LogEntry> newest_first;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  // Only a regular file can be read from its end; anything else (a directory,
  // a pipe) reads as empty rather than failing without end.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {};
  }

  auto take_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto entry = parse_log_line(line)) newest_first.push_back(std::move(*entry));
  };

  // The start of the file's unfinished last line lies before the chunk being
  // read; its later pieces are kept newest first and joined only once the
  // line is complete, so a very long line costs its length, not its square.
  std::vector<std::string> tail_pieces;
  auto take_tail = [&](std::string_view head) {
    if (tail_pieces.empty()) return take_line(head);
    std::string line(head);
    for (auto piece = tail_pieces.rbegin(); piece != tail_pieces.rend(); ++piece) line += *piece;
    tail_pieces.clear();
    take_line(line);
  };

  off_t position = info.st_size;
  bool at_file_end = true;
  std::string chunk;
  while (position > 0 && newest_first.size() < limit) {
    const auto size = static_cast<std::size_t>(std::min<off_t>(position, kReadChunk));
    position -= static_cast<off_t>(size);
    chunk.resize(size);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(fd, chunk.data() + got, size - got, position + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < size) {  // a read error or a file cut short: keep what was gathered
      tail_pieces.clear();
      position = 0;
      break;
    }

    std::string_view data(chunk);
    if (at_file_end && !data.empty() && data.back() == '\n') data.remove_suffix(1);
    at_file_end = false;
    std::size_t newline;
    while (newest_first.size() < limit && (newline = data.rfind('\n')) != std::string_view::npos) {
      take_tail(data.substr(newline + 1));
      data = data.substr(0, newline);
    }
    if (newest_first.size() >= limit) break;
    tail_pieces.emplace_back(data);
  }
  if (position == 0 && newest_first.size() < limit && !tail_pieces.empty()) take_tail({});
  ::close(fd);

  std::reverse(newest_first.begin(), newest_first.end());
  return newest_first;
}

}  // namespace

std::string to_string(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "Info";
    case LogLevel::Warning: return "Warning";
    case LogLevel::Error: return "Error";
    case LogLevel::Debug: return "Debug";
  }
  return "Info";
}

std::string to_string(LogCategory category) {
  switch (category) {
    case LogCategory::System: return "System";
    case LogCategory::Server: return "Server";
    case LogCategory::Api: return "Api";
  }
  return "System";
}

LogEntry LogEntry::make(LogLevel level, LogCategory category, std::string message) {
  return LogEntry{local_timestamp(), level, category, std::move(message), std::nullopt};
}

LogEntry LogEntry::with_details(std::string text) && {
  details = std::move(text);
  return std::move(*this);
}

nlohmann::ordered_json to_json(const LogEntry& entry) {
  nlohmann::ordered_json value;
  value["timestamp"] = entry.timestamp;
  value["level"] = to_string(entry.level);
  value["category"] = to_string(entry.category);
  value["message"] = entry.message;
  value["details"] = entry.details ? nlohmann::ordered_json(*entry.details) : nullptr;
  return value;
}

std::string to_json_line(const LogEntry& entry) {
  // Replace rather than throw on text that is not UTF-8.
  return to_json(entry).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<LogEntry> parse_log_line(std::string_view line) {
  // A byte-order mark is not JSON whitespace; the parser would skip it silently.
  if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // An entry that names one of its own fields twice is ambiguous: skip it.
  constexpr std::array<std::string_view, 5> kKnownKeys{"timestamp", "level", "category",
                                                       "message", "details"};
  unsigned seen = 0;
  bool duplicate = false;
  const nlohmann::json::parser_callback_t watch_keys =
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
          const auto& key = parsed.get_ref<const std::string&>();
          for (std::size_t i = 0; i < kKnownKeys.size(); ++i) {
            if (key != kKnownKeys[i]) continue;
            if (seen & (1u << i)) duplicate = true;
            seen |= 1u << i;
          }
        }
        return true;
      };
  nlohmann::json value = nlohmann::json::parse(line, watch_keys, false);
  if (duplicate || value.is_discarded() || !value.is_object()) return std::nullopt;

  auto text_field = [&](const char* key) -> const std::string* {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
  };
  const std::string* timestamp = text_field("timestamp");
  const std::string* level_name = text_field("level");
  const std::string* category_name = text_field("category");
  const std::string* message = text_field("message");
  if (!timestamp || !level_name || !category_name || !message) return std::nullopt;
  auto level = level_from(*level_name);
  auto category = category_from(*category_name);
  if (!level || !category) return std::nullopt;

  LogEntry entry{*timestamp, *level, *category, *message, std::nullopt};
  if (auto details = value.find("details"); details != value.end() && !details->is_null()) {
    if (!details->is_string()) return std::nullopt;
    entry.details = details->get<std::string>();
  }
  return entry;
}

std::string console_line(const LogEntry& entry) {
  return fmt::format("[{}] [{}] [{}] {}", entry.timestamp, to_string(entry.level),
                     to_string(entry.category), entry.message);
}

LoggerState LoggerState::make(const std::filesystem::path& app_data_dir) {
  const auto dir = app_data_dir / "logs";
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return LoggerState{dir / "ostrel.log"};
}

void log(const App& app, LogEntry entry) {
  console_line(console_line(entry));
  if (auto logger = app.logger()) {
    const std::string line = to_json_line(entry) + "\n";
    logger->with_lock([&](LoggerState& state) {
      // Read access only serves the check below; a write-only file still gets the entry.
      int fd = ::open(state.log_file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EACCES) {
        fd = ::open(state.log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
      }
      if (fd < 0) return;
      write_all(fd, ends_mid_line(fd) ? "\n" + line : line);
      ::close(fd);
    });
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
  const int error = logger->with_lock([](LoggerState& state) {
    const int fd = ::open(state.log_file.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  });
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
