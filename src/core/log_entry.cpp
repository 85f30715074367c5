#include "core/log_entry.h"

#include <array>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "support/json_text.h"

namespace ostrel {

namespace {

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
  bool number_float(number_float_t, const string_t&) override {
    return scalar() && field_ == kNone;
  }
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

// Written by hand: every entry is a line on disk, and building a document for
// it costs more than the write. Text that is not UTF-8 goes through the
// document, whose dump replaces what cannot be written.
std::string to_json_line(const LogEntry& entry) {
  std::string line;
  line.reserve(96 + entry.message.size() + (entry.details ? entry.details->size() : 0));
  line += R"({"timestamp":)";
  bool whole = append_json_string(line, entry.timestamp);
  line += R"(,"level":")";
  line += to_string(entry.level);
  line += R"(","category":")";
  line += to_string(entry.category);
  line += R"(","message":)";
  whole = whole && append_json_string(line, entry.message);
  line += R"(,"details":)";
  if (entry.details) {
    whole = whole && append_json_string(line, *entry.details);
  } else {
    line += "null";
  }
  line += '}';
  return whole ? line : compact_json(to_json(entry));
}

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

}  // namespace ostrel
