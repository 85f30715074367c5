// The log commands through the real headless host.
#include <gtest/gtest.h>

#include "support/host_process_helpers.h"

namespace ostrel::testing {
namespace {

// Joins the data home with the app directory, then logs, then the file name; get_log_file_path
// must report exactly this string.
std::filesystem::path log_path(const TempDir& data) {
  return data / "com.ostrel.tts" / "logs" / "ostrel.log";
}

// Uses an empty string for an entry that has no message, so a malformed entry shows up as a
// mismatch instead of a JSON exception.
std::vector<std::string> messages(const nlohmann::json& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.value("message", ""));
  return out;
}

// A fresh data home means the only stored entries are the two logged at start-up, when no saved
// settings are found.
TEST(LogCommands, ReadClearAndLocateTheLog) {
  TempDir data;
  HostProcess host({.data_home = data.path()});

  HostReply path = host.call("get_log_file_path");
  ASSERT_TRUE(path.ok) << path.describe();
  EXPECT_EQ(*path.ok, log_path(data).string());

  HostReply logs = host.call("get_logs");
  ASSERT_TRUE(logs.ok) << logs.describe();
  EXPECT_EQ(messages(*logs.ok), (std::vector<std::string>{
                                    "Application started", "No saved settings found, using defaults"}));
  // The events carried the same entries, timestamps included.
  EXPECT_EQ(nlohmann::json(host.events("log-entry")), *logs.ok);

  // The mark is taken before clearing, so wait_event accepts only a log-entry emitted after it and
  // not one of the start-up events.
  const std::size_t mark = host.mark();
  HostReply cleared = host.call("clear_logs");
  ASSERT_TRUE(cleared.ok) << cleared.describe();
  EXPECT_TRUE(cleared.ok->is_null());
  auto event = host.wait_event("log-entry", 5s, mark);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["message"], "Logs cleared");

  // After the clear, the file holds just the entry that announces it, and that entry must equal
  // the emitted event field for field.
  logs = host.call("get_logs");
  ASSERT_TRUE(logs.ok);
  ASSERT_EQ(logs.ok->size(), 1u);
  EXPECT_EQ((*logs.ok)[0], *event);
  EXPECT_EQ(host.finish(), 0);
}

// The file exists before the host starts, so the start-up entries are appended directly after a
// last line that has no line feed.
TEST(LogCommands, DamagedFileKeepsItsGoodEntriesAndNewEntriesAfterAPartialLine) {
  TempDir data;
  const std::string good =
      R"({"timestamp":"2025-03-04 09:15:02.517","level":"Warning","category":"Api","message":"kept","details":"d"})";
  // CRLF, invalid UTF-8, a lower-case level, and a last append cut short.
  write_text_file(log_path(data),
                  good + "\r\n" +
                      R"({"timestamp":"x","level":"Info","category":"System","message":"bad )" "\xC3\x28" R"("})" "\n" +
                      R"({"timestamp":"x","level":"error","category":"System","message":"lower"})" "\n" +
                      R"({"timestamp":"2025-03-04 09:15:03.000","level":"Info","cat)");
  HostProcess host({.data_home = data.path()});
  HostReply logs = host.call("get_logs");
  ASSERT_TRUE(logs.ok) << logs.describe();
  // The entries logged at this start are not lost to the partial line before them.
  EXPECT_EQ(messages(*logs.ok),
            (std::vector<std::string>{"kept", "Application started",
                                      "No saved settings found, using defaults"}));
  // The one good line must round-trip unchanged, keeping its own timestamp and details.
  EXPECT_EQ((*logs.ok)[0], nlohmann::json::parse(good));
  EXPECT_EQ(host.finish(), 0);
}

// In each case a filesystem object of the wrong kind blocks the log path: reading then gives an
// empty array, and clearing reports the OS error text.
TEST(LogCommands, UnusableLogLocationsGiveEmptyLogsAndAClearError) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    const char* clear_error;
  };
  const std::vector<Case> cases = {
      {"log file is a directory",
       [](const TempDir& data) { std::filesystem::create_directories(log_path(data) / "x"); },
       "Failed to clear logs: Is a directory (os error 21)"},
      {"logs is a file",
       [](const TempDir& data) { write_text_file(log_path(data).parent_path(), "not a directory"); },
       "Failed to clear logs: Not a directory (os error 20)"},
  };
  // Each case gets its own data home and host, so the preparation of one case cannot leak into the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    c.prepare(data);
    HostProcess host({.data_home = data.path()});
    HostReply logs = host.call("get_logs");
    EXPECT_EQ(logs.ok, nlohmann::json::array()) << logs.describe();
    HostReply cleared = host.call("clear_logs");
    EXPECT_EQ(cleared.error, c.clear_error) << cleared.describe();
    // Entries still reach the UI.
    EXPECT_EQ(host.events("log-entry").size(), 2u);
    // The path is still reported even though nothing usable sits there.
    EXPECT_EQ(host.call("get_log_file_path").ok, log_path(data).string());
    EXPECT_EQ(host.finish(), 0);
  }
}

}  // namespace
}  // namespace ostrel::testing
