#include "core/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "core/app.h"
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
  // Entries come in bursts (one or two per HTTP request); the local time of
  // the second is worked out once per thread and second, not per entry.
  thread_local std::time_t cached_second = -1;
  thread_local char cached_text[32] = {};
  if (seconds != cached_second) {
    std::tm local{};
    localtime_r(&seconds, &local);
    std::strftime(cached_text, sizeof cached_text, "%Y-%m-%d %H:%M:%S", &local);
    cached_second = seconds;
  }
  std::string text(cached_text);
  const auto ms = static_cast<int>(millis);
  text += '.';
  text += static_cast<char>('0' + ms / 100);
  text += static_cast<char>('0' + ms / 10 % 10);
  text += static_cast<char>('0' + ms % 10);
  return text;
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
// short leaves such a line; the next entry must not be glued onto it.
bool ends_mid_line(int fd, off_t size) {
  if (size == 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

// Opens the log for appending. Read access only serves the check above; a
// write-only file still gets its entries.
UniqueFd open_for_append(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EACCES) fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  return UniqueFd(fd);
}

// Appends one line. The open file is reused while it is still the log: once
// it has been deleted or replaced, the path is opened afresh.
void append_line(LoggerState& state, const std::string& line) {
  struct stat info {};
  if (state.append_fd.valid() && (::fstat(state.append_fd.get(), &info) != 0 || info.st_nlink == 0)) {
    state.append_fd.reset();
  }
  if (!state.append_fd.valid()) {
    state.append_fd = open_for_append(state.log_file);
    if (!state.append_fd.valid() || ::fstat(state.append_fd.get(), &info) != 0) {
      state.append_fd.reset();
      return;
    }
    state.known_end = -1;
  }
  const int fd = state.append_fd.get();
  const bool glued = info.st_size != state.known_end && ends_mid_line(fd, info.st_size);
  const bool whole = write_all(fd, glued ? "\n" + line : line);
  state.known_end = whole ? info.st_size + static_cast<off_t>(line.size() + (glued ? 1 : 0)) : -1;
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

// Reads one stored line straight into the fields of an entry, without building
// a document: the line must be one JSON object whose known keys each appear
// once with a string value ("details" may also be null); other keys may hold
// anything and are skipped.
class LogLineReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::string timestamp, level, category, message;
  std::optional<std::string> details;

  bool complete() const { return (seen_ & kRequired) == kRequired; }

  bool null() override {
    if (!scalar()) return false;
    if (depth_ > 1 || field_ == kNone) return true;
    details.reset();
    return field_ == kDetails;
  }
  bool boolean(bool) override { return scalar() && field_ == kNone; }
  bool number_integer(number_integer_t) override { return scalar() && field_ == kNone; }
  bool number_unsigned(number_unsigned_t) override { return scalar() && field_ == kNone; }
  bool number_float(number_float_t, const string_t&) override { return scalar() && field_ == kNone; }
  bool binary(binary_t&) override { return false; }
  bool string(string_t& value) override {
    if (!scalar()) return false;
    if (depth_ > 1) return true;
    switch (field_) {
      case kTimestamp: timestamp = std::move(value); break;
      case kLevel: level = std::move(value); break;
      case kCategory: category = std::move(value); break;
      case kMessage: message = std::move(value); break;
      case kDetails: details = std::move(value); break;
      default: break;
    }
    return true;
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return depth_ > 0 && open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    field_ = field_of(name);
    if (field_ == kNone) return true;
    if (seen_ & (1u << field_)) return false;  // a field named twice is ambiguous
    seen_ |= 1u << field_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum Field : unsigned { kTimestamp, kLevel, kCategory, kMessage, kDetails, kNone };
  static constexpr unsigned kRequired = 0b1111;

  static Field field_of(std::string_view name) {
    constexpr std::array<std::string_view, 5> kNames{"timestamp", "level", "category", "message",
                                                     "details"};
    for (unsigned i = 0; i < kNames.size(); ++i) {
      if (name == kNames[i]) return static_cast<Field>(i);
    }
    return kNone;
  }
  // A value that is not a container is never the whole line.
  bool scalar() const { return depth_ > 0; }
  bool open() {
    // Only the line itself or a value of an unknown key may be a container.
    if (depth_ == 1 && field_ != kNone) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 1) field_ = kNone;
    return true;
  }

  int depth_ = 0;
  Field field_ = kNone;
  unsigned seen_ = 0;
};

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

namespace {

std::string line_of(const nlohmann::ordered_json& value) {
  // Replace rather than throw on text that is not UTF-8.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string to_json_line(const LogEntry& entry) { return line_of(to_json(entry)); }

std::optional<LogEntry> parse_log_line(std::string_view line) {
  // A byte-order mark is not JSON whitespace; the parser would skip it silently.
  if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  LogLineReader reader;
  if (!nlohmann::json::sax_parse(line, &reader) || !reader.complete()) return std::nullopt;
  auto level = level_from(reader.level);
  auto category = category_from(reader.category);
  if (!level || !category) return std::nullopt;
  return LogEntry{std::move(reader.timestamp), *level, *category, std::move(reader.message),
                  std::move(reader.details)};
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
  const nlohmann::ordered_json value = to_json(entry);
  if (auto logger = app.logger()) {
    const std::string line = line_of(value) + "\n";
    logger->with_lock([&](LoggerState& state) { append_line(state, line); });
  }
  app.emit("log-entry", value);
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
