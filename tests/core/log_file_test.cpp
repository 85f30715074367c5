// The event log against real files: line format, the reading rules, the
// backward reader's agreement with a forward parse, failures and concurrency.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "core/app.h"
#include "core/logger.h"
#include "host/recording_platform.h"
#include "support/console.h"
#include "support/host_process_helpers.h"
#include "support/json_text.h"

namespace ostrel::testing {
namespace {

// An App over a recording platform whose data directory is a temp dir; the
// events it emits are kept.
class LogFixture : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ exists before the platform uses its path, and
  // platform_ exists before app_ takes it; the callback can run on any thread, so it appends only
  // Event records under mutex_.
  LogFixture()
      : platform_(std::make_shared<RecordingPlatform>(
            [this](const PlatformRecord& record) {
              std::lock_guard lock(mutex_);
              if (record.kind == PlatformRecord::Kind::Event) events_.push_back(record);
            },
            dir_.path())),
        app_(platform_) {
    // Keep the console lines of the entries logged here out of the test output.
    previous_console_ = console_stream();
    set_console_stream(scratch_console_);
  }
  // The previous console stream is restored before the scratch file is closed, so nothing is left
  // writing to a closed stream.
  ~LogFixture() override {
    set_console_stream(previous_console_);
    std::fclose(scratch_console_);
  }

  // The constructor does not register a logger, so tests can first check behaviour with no logger,
  // or block the logs directory before registering one.
  void register_logger() {
    app_.register_logger(
        std::make_shared<LoggerManager>(LoggerState::make(dir_.path()), app_.weak()));
  }
  std::filesystem::path log_file() const { return dir_ / "logs" / "ostrel.log"; }
  // Copies under the lock, so callers can walk the result while other threads are still logging.
  std::vector<nlohmann::ordered_json> log_events() {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::ordered_json> out;
    for (const auto& record : events_) {
      if (record.name == "log-entry") out.push_back(record.payload);
    }
    return out;
  }

  TempDir dir_;
  // A temporary stream that swallows the console lines of entries logged in the fixture; the
  // destructor closes it.
  std::FILE* scratch_console_ = std::tmpfile();
  std::FILE* previous_console_ = nullptr;
  std::mutex mutex_;
  std::vector<PlatformRecord> events_;
  std::shared_ptr<RecordingPlatform> platform_;
  App app_;
};

// A stored line. The message is escaped by hand so that invalid UTF-8 in it
// reaches the file as raw bytes.
std::string entry_line(const std::string& message, std::string_view level = "Info",
                       std::string_view ending = "\n") {
  std::string escaped;
  for (char c : message) {
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      escaped += fmt::format("\\u{:04x}", static_cast<int>(c));
    } else {
      escaped += c;
    }
  }
  // Doubled braces are literal braces in fmt; the ending is appended after formatting, so "" or
  // "\r" leaves the last line unterminated.
  return fmt::format(R"({{"timestamp":"2025-03-04 09:15:02.517","level":"{}","category":"System",)"
                     R"("message":"{}","details":null}})",
                     level, escaped) +
         std::string(ending);
}

// The reference reading: split the whole file at line feeds, drop one "\r"
// before each, parse every line, keep the last 1000.
std::vector<LogEntry> forward_parse(std::string_view content) {
  // Example: "A\r\nB\n" gives lines "A" and "B"; a "\r" is stripped only when a line feed follows,
  // so "\r\r\n" keeps one "\r", and a final unterminated line keeps its "\r" for parse_log_line to
  // judge.
  std::vector<LogEntry> all;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t newline = content.find('\n', start);
    std::string_view line = content.substr(
        start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto entry = parse_log_line(line)) all.push_back(*entry);
    // When no line feed remains, the rest of the content is the last line and the loop ends; a
    // trailing line feed does not produce an empty extra line.
    start = newline == std::string_view::npos ? content.size() : newline + 1;
  }
  // Trims from the front, so the newest 1000 entries stay, in file order.
  if (all.size() > 1000) all.erase(all.begin(), all.end() - 1000);
  return all;
}

std::vector<std::string> messages(const std::vector<LogEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.message);
  return out;
}

// Checks the JSON line, the console form and parsing against one another for the same two entries.
TEST(LogLine, SerialisesCompactlyWithFixedKeyOrderAndNullDetails) {
  LogEntry plain{"2025-03-04 09:15:02.517", LogLevel::Warning, LogCategory::Api,
                 "say \"hi\" \\ now\nnext é ✓", std::nullopt};
  EXPECT_EQ(to_json_line(plain),
            R"({"timestamp":"2025-03-04 09:15:02.517","level":"Warning","category":"Api",)"
            R"("message":"say \"hi\" \\ now\nnext é ✓","details":null})");
  LogEntry detailed = LogEntry(plain).with_details("took 5ms");
  EXPECT_EQ(to_json_line(detailed),
            R"({"timestamp":"2025-03-04 09:15:02.517","level":"Warning","category":"Api",)"
            R"("message":"say \"hi\" \\ now\nnext é ✓","details":"took 5ms"})");
  // The console form never shows the details.
  EXPECT_EQ(console_line(detailed),
            "[2025-03-04 09:15:02.517] [Warning] [Api] say \"hi\" \\ now\nnext é ✓");
  // Every line reads back as the same entry.
  EXPECT_EQ(parse_log_line(to_json_line(plain)), plain);
  EXPECT_EQ(parse_log_line(to_json_line(detailed)), detailed);
}

// The line is written by hand; it must be the document's compact dump for
// every text, including those the dump escapes or replaces.
TEST(LogLine, HandWrittenLineEqualsTheDocumentsDump) {
  // The text with the embedded nul is built with an explicit length of 15, so the nul is not read
  // as the end of the string.
  const std::string texts[] = {
      "",
      "plain",
      std::string("nul \0 and \x01 \x1f \x7f", 15),
      "\b\f\n\r\t \"q\" \\ / </script>",
      "é ✓ 𝄞 \u2028",
      "cut \xC3",
      "stray \x80 and \xFF",
      "surrogate \xED\xA0\x80",
  };
  for (const auto& text : texts) {
    // Each text is tried both as the message and as the details, since the writer produces both
    // fields.
    for (const bool in_details : {false, true}) {
      LogEntry entry{"2025-03-04 09:15:02.517", LogLevel::Debug, LogCategory::Server,
                     in_details ? "m" : text, in_details ? std::optional(text) : std::nullopt};
      // The library's compact dump of the entry's JSON document is the reference that the
      // hand-written line must match byte for byte.
      EXPECT_EQ(to_json_line(entry), compact_json(to_json(entry))) << text;
    }
  }
}

TEST(LogLine, NewEntriesCarryTheLocalTimeWithMilliseconds) {
  const LogEntry entry = LogEntry::make(LogLevel::Debug, LogCategory::Server, "m");
  // Matches the 23-character form date, space, time, dot and three millisecond digits.
  EXPECT_THAT(entry.timestamp,
              ::testing::MatchesRegex(
                  R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3})"));
  EXPECT_EQ(entry.details, std::nullopt);
  EXPECT_EQ(to_string(entry.level), "Debug");
  EXPECT_EQ(to_string(entry.category), "Server");
}

// Each case states whether a single stored line must be accepted; the names say which rule the
// line exercises.
TEST(LogLine, ReadingRules) {
  const std::string ts = R"("timestamp":"2025-03-04 09:15:02.517")";
  struct Case {
    const char* name;
    std::string line;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"complete",
       "{" + ts + R"(,"level":"Info","category":"System","message":"m","details":null})", true},
      {"details absent", "{" + ts + R"(,"level":"Error","category":"Api","message":"m"})", true},
      {"extra key",
       "{" + ts + R"(,"level":"Info","category":"Server","message":"m","x":[1,{"y":2}]})", true},
      {"keys in another order", R"({"message":"m","category":"System","level":"Debug",)" + ts + "}",
       true},
      {"surrounding whitespace",
       " \t{" + ts + R"(,"level":"Info","category":"System","message":"m"} )", true},
      {"extra keys of every kind",
       "{" + ts +
           R"(,"level":"Info","category":"System","message":"m","a":null,"b":true,"c":-1,"d":2.5,"e":{"message":1,"message":[{}]}})",
       true},
      {"level in lower case", "{" + ts + R"(,"level":"info","category":"System","message":"m"})",
       false},
      {"unknown level", "{" + ts + R"(,"level":"Trace","category":"System","message":"m"})", false},
      {"unknown category", "{" + ts + R"(,"level":"Info","category":"Ui","message":"m"})", false},
      {"message missing", "{" + ts + R"(,"level":"Info","category":"System"})", false},
      {"timestamp missing", R"({"level":"Info","category":"System","message":"m"})", false},
      {"timestamp a number", R"({"timestamp":1,"level":"Info","category":"System","message":"m"})",
       false},
      {"details a number",
       "{" + ts + R"(,"level":"Info","category":"System","message":"m","details":5})", false},
      {"message an object", "{" + ts + R"(,"level":"Info","category":"System","message":{}})",
       false},
      {"level null", "{" + ts + R"(,"level":null,"category":"System","message":"m"})", false},
      {"category a list", "{" + ts + R"(,"level":"Info","category":["System"],"message":"m"})",
       false},
      {"details a list",
       "{" + ts + R"(,"level":"Info","category":"System","message":"m","details":["d"]})", false},
      {"details named twice",
       "{" + ts +
           R"(,"level":"Info","category":"System","message":"m","details":null,"details":null})",
       false},
      {"a string", R"("{}")", false},
      {"trailing text", "{" + ts + R"(,"level":"Info","category":"System","message":"m"} x)",
       false},
      {"two objects", "{" + ts + R"(,"level":"Info","category":"System","message":"m"}{})", false},
      {"message named twice",
       "{" + ts + R"(,"level":"Info","category":"System","message":"m","message":"n"})", false},
      {"truncated", "{" + ts + R"(,"level":"Info","category":"System","message":"m)", false},
      {"an array", R"(["2025-03-04 09:15:02.517","Info","System","m",null])", false},
      {"empty", "", false},
      {"byte-order mark",
       "\xEF\xBB\xBF{" + ts + R"(,"level":"Info","category":"System","message":"m"})", false},
      {"invalid UTF-8 byte",
       "{" + ts +
           R"(,"level":"Info","category":"System","message":"a)"
           "\xFF"
           R"("})",
       false},
      {"overlong encoding",
       "{" + ts +
           R"(,"level":"Info","category":"System","message":")"
           "\xC0\xAF"
           R"("})",
       false},
      {"encoded surrogate",
       "{" + ts +
           R"(,"level":"Info","category":"System","message":")"
           "\xED\xA0\x80"
           R"("})",
       false},
      {"cut multi-byte character",
       "{" + ts +
           R"(,"level":"Info","category":"System","message":")"
           "\xE2\x9C"
           R"("})",
       false},
      {"lone surrogate escape",
       "{" + ts + R"(,"level":"Info","category":"System","message":"\ud800"})", false},
  };
  for (const Case& c : cases) {
    // The case name is streamed so that a failure says which rule broke.
    EXPECT_EQ(parse_log_line(c.line).has_value(), c.parses) << c.name;
  }
}

TEST_F(LogFixture, LogWritesTheLineEmitsTheEntryAndPrintsTheConsoleLine) {
  register_logger();
  // A second scratch stream replaces the fixture's for this test, so the two printed lines can be
  // read back; the fixture's stream is restored afterwards.
  std::FILE* console = std::tmpfile();
  std::FILE* previous = console_stream();
  set_console_stream(console);
  log(app_, LogEntry::make(LogLevel::Error, LogCategory::Api, "first").with_details("why"));
  log_info(app_, LogCategory::System, "second");
  // Flushing before reading the file, because the log's own thread writes the entries.
  flush_logs(app_);
  set_console_stream(previous);

  std::rewind(console);
  // Reads at most 4096 bytes, which is plenty for the two short console lines.
  std::string printed(4096, '\0');
  printed.resize(std::fread(printed.data(), 1, printed.size(), console));
  std::fclose(console);
  // {23} is the length of a timestamp such as "2025-03-04 09:15:02.517".
  const std::regex console_form(R"(\[[-0-9 :.]{23}\] \[Error\] \[Api\] first\n)"
                                R"(\[[-0-9 :.]{23}\] \[Info\] \[System\] second\n)");
  EXPECT_TRUE(std::regex_match(printed, console_form)) << printed;

  const std::string content = read_text_file(log_file());
  const auto events = log_events();
  ASSERT_EQ(events.size(), 2u);
  // The event payload is the file line.
  EXPECT_EQ(content, events[0].dump() + "\n" + events[1].dump() + "\n");
  EXPECT_EQ(events[0]["details"], "why");
  EXPECT_TRUE(events[1]["details"].is_null());

  struct stat info {};
  ASSERT_EQ(::stat(log_file().c_str(), &info), 0);
  // umask can only be read by setting it, so it is set to 0 and then restored; with a mask of 022
  // the file is expected to be 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// No logger is registered here.
TEST_F(LogFixture, WithoutALoggerEntriesAreStillPrintedAndEmittedButNotStored) {
  log_info(app_, LogCategory::System, "early");
  EXPECT_EQ(log_events().size(), 1u);
  EXPECT_TRUE(read_logs(app_).empty());
  EXPECT_EQ(clear_logs(app_), std::unexpected(std::string("Logger not initialized")));
  EXPECT_EQ(get_log_file_path(app_), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "logs"));
}

TEST_F(LogFixture, ReturnsTheLastThousandValidEntriesInFileOrder) {
  register_logger();
  for (int total : {1, 999, 1000, 1001, 1500}) {
    SCOPED_TRACE(total);
    std::string content;
    for (int i = 1; i <= total; ++i) {
      content += entry_line("line " + std::to_string(i));
      if (i % 7 == 0) content += "garbage\n";  // damaged lines do not count
    }
    write_text_file(log_file(), content);
    const auto entries = read_logs(app_);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(std::min(total, 1000)));
    EXPECT_EQ(entries.front().message, "line " + std::to_string(std::max(1, total - 999)));
    EXPECT_EQ(entries.back().message, "line " + std::to_string(total));
  }
}

// Expected survivors: the CRLF line and "last complete"; the empty line, the invalid byte, the
// lower-case level, the cut "{\"timestamp\":" line and the final partial line are all dropped.
TEST_F(LogFixture, DamagedLinesAreSkippedAndTheRestKept) {
  register_logger();
  write_text_file(log_file(),
                  entry_line("crlf", "Info", "\r\n") + "\n" + entry_line("bad \xFF utf8") +
                      entry_line("lower", "info") + "{\"timestamp\":\n" +
                      entry_line("last complete") +
                      R"({"timestamp":"2025-03-04 09:15:02.517","level":"Info","categ)");
  EXPECT_EQ(messages(read_logs(app_)), (std::vector<std::string>{"crlf", "last complete"}));

  // Without a final line feed the last line still counts, with or without "\r".
  for (const char* ending : {"", "\r"}) {
    write_text_file(log_file(), entry_line("a") + entry_line("b", "Info", ending));
    EXPECT_EQ(messages(read_logs(app_)), (std::vector<std::string>{"a", "b"})) << ending;
  }
}

// Files built from random mixtures of the line kinds that matter, each read
// both ways. Long lines cross the backward reader's chunks; "\r\n" pairs and
// multi-byte characters land on chunk edges.
TEST_F(LogFixture, BackwardReadingEqualsAForwardParseOfTheWholeFile) {
  register_logger();
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Every fourth seed builds 1300 to 1899 lines, enough to exercise the 1000-entry trim; the
    // other seeds build 20 to 419.
    const int lines = seed % 4 == 0 ? 1300 + pick(600) : 20 + pick(400);
    std::string content;
    for (int i = 0; i < lines; ++i) {
      std::string message = "m" + std::to_string(i) + " é✓";
      // About one message in 150 gets 70,000 to 139,999 extra bytes, which is longer than one
      // chunk of the backward reader.
      if (pick(150) == 0) message += std::string(70'000 + pick(70'000), 'x');
      switch (pick(10)) {
        case 0: content += entry_line(message, "Info", "\r\n"); break;
        case 1: content += entry_line(message + "\xF0\x9F", "Info"); break;  // cut character
        case 2: content += entry_line(message, "warning"); break;
        // Cutting a line to 30 bytes leaves an unclosed object ending in a line feed.
        case 3: content += entry_line(message).substr(0, 30) + "\n"; break;
        case 4: content += pick(2) ? "\n" : "\r\n"; break;
        case 5: content += entry_line(message, "Debug", "\r\r\n"); break;
        default: content += entry_line(message, pick(2) ? "Error" : "Info"); break;
      }
    }
    // The file either ends in a cut line, loses its final line feed, or is left as built.
    switch (pick(3)) {
      case 0: content += entry_line("unterminated").substr(0, 50); break;
      case 1:
        if (!content.empty() && content.back() == '\n') content.pop_back();
        break;
      default: break;
    }
    write_text_file(log_file(), content);
    // The reference reading of the same bytes gives the expected entries, so the two readers must
    // agree exactly.
    const auto expected = forward_parse(content);
    const auto actual = read_logs(app_);
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
  }
}

TEST_F(LogFixture, LineBreaksOnTheChunkEdgeSplitTheSameWay) {
  register_logger();
  // The test assumes that the backward reader works in chunks of this size.
  constexpr std::size_t kChunk = 64 * 1024;
  for (int shift = -3; shift <= 3; ++shift) {
    for (const char* ending : {"\n", "\r\n"}) {
      SCOPED_TRACE(::testing::Message() << shift << " " << (ending[0] == '\r' ? "CRLF" : "LF"));
      // The last line is sized so that the line break before it sits at the
      // chunk edge counted from the end, give or take `shift` bytes.
      const std::string head = entry_line("head", "Info", ending);
      const std::string frame = entry_line("", "Info", ending);
      // frame is the line's fixed overhead with an empty message; adding kChunk - frame.size() +
      // shift 'z' bytes makes last exactly kChunk + shift bytes long, which puts the break after
      // head that many bytes from the end.
      const std::string last =
          entry_line(std::string(kChunk - frame.size() + shift, 'z'), "Info", ending);
      // The first line always ends in a bare line feed; only head and last vary, so with CRLF the
      // "\r" and "\n" can fall on different sides of the edge.
      const std::string content = entry_line("first") + head + last;
      write_text_file(log_file(), content);
      const auto entries = read_logs(app_);
      EXPECT_TRUE(entries == forward_parse(content));
      EXPECT_EQ(entries.size(), 3u);
    }
  }
}

TEST_F(LogFixture, ALineOfManyChunksIsReadWhole) {
  register_logger();
  // Just over 3 MiB, so this single line spans dozens of chunks.
  const std::string huge(3 * 1024 * 1024 + 17, 'q');
  write_text_file(log_file(), entry_line("before") + entry_line(huge) + entry_line("after"));
  const auto entries = read_logs(app_);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].message, huge);
}

// The five old entries must be gone, and the file must contain nothing but the one line for the
// clear.
TEST_F(LogFixture, ClearLeavesExactlyTheClearedEntry) {
  register_logger();
  for (int i = 0; i < 5; ++i) log_info(app_, LogCategory::Server, "old");
  ASSERT_TRUE(clear_logs(app_));
  const auto entries = read_logs(app_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "Logs cleared");
  EXPECT_EQ(entries[0].level, LogLevel::Info);
  EXPECT_EQ(entries[0].category, LogCategory::System);
  EXPECT_EQ(read_text_file(log_file()), to_json_line(entries[0]) + "\n");
  EXPECT_EQ(log_events().back()["message"], "Logs cleared");
}

// The log stays open between entries; what happens to the file meanwhile must
// not send later entries astray or glue them onto someone else's line.
TEST_F(LogFixture, EntriesFollowTheFileAtThePathWhateverHappenedToItMeanwhile) {
  // first is flushed so that it really is in the file that is removed next.
  register_logger();
  log_info(app_, LogCategory::System, "first");
  flush_logs(app_);

  std::filesystem::remove(log_file());
  log_info(app_, LogCategory::System, "after removal");
  // Only the new entry is read back: it went to a fresh file at the path, not to the removed one.
  EXPECT_EQ(read_logs(app_).size(), 1u);

  // The replacement is written elsewhere and renamed over the path, so the file holding "after
  // removal" is replaced and only "kept" remains from before.
  write_text_file(dir_ / "replacement", entry_line("kept"));
  std::filesystem::rename(dir_ / "replacement", log_file());
  log_info(app_, LogCategory::System, "after replacement");
  flush_logs(app_);

  { std::ofstream(log_file(), std::ios::app) << "{\"cut short"; }
  log_info(app_, LogCategory::System, "after a partial line");

  std::vector<std::string> messages;
  for (const auto& entry : read_logs(app_)) messages.push_back(entry.message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{"kept", "after replacement", "after a partial line"}));
}

// Log rotation renames the file away and leaves the path empty: later entries
// belong in a fresh file at the path, not in the rotated one.
TEST_F(LogFixture, AfterTheFileIsRenamedAwayEntriesGoToAFreshFileAtThePath) {
  register_logger();
  log_info(app_, LogCategory::System, "before rotation");
  flush_logs(app_);  // what is still queued when the file moves belongs in the new one
  const auto rotated = dir_ / "logs" / "ostrel.log.1";
  std::filesystem::rename(log_file(), rotated);

  log_info(app_, LogCategory::System, "after rotation");
  log_info(app_, LogCategory::System, "and after that");
  std::vector<std::string> messages;
  for (const auto& entry : read_logs(app_)) messages.push_back(entry.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"after rotation", "and after that"}));
  const std::string old_lines = read_text_file(rotated);
  EXPECT_NE(old_lines.find("before rotation"), std::string::npos) << old_lines;
  EXPECT_EQ(old_lines.find("after rotation"), std::string::npos) << old_lines;
}

// Reading a directory gives no entries, and appending fails, yet the entry is still emitted as an
// event.
TEST_F(LogFixture, ALogFileThatIsADirectoryReadsEmptyAndCannotBeCleared) {
  register_logger();
  std::filesystem::create_directories(log_file() / "inside");
  EXPECT_TRUE(read_logs(app_).empty());
  log_info(app_, LogCategory::System, "not stored");
  flush_logs(app_);
  EXPECT_EQ(log_events().size(), 1u);
  EXPECT_EQ(clear_logs(app_),
            std::unexpected(std::string("Failed to clear logs: Is a directory (os error 21)")));
  // The failed clear leaves the directory and its contents in place.
  EXPECT_TRUE(std::filesystem::is_directory(log_file() / "inside"));
  EXPECT_EQ(get_log_file_path(app_), log_file().string());
}

TEST_F(LogFixture, WhenTheLogsDirectoryCannotBeMadeAppendsFailQuietly) {
  // The file takes the place of the logs directory before the logger exists, so the logs directory
  // can never be created.
  write_text_file(dir_ / "logs", "a file where the directory belongs");
  register_logger();
  log_info(app_, LogCategory::System, "lost");
  flush_logs(app_);
  EXPECT_EQ(log_events().size(), 1u);
  EXPECT_TRUE(read_logs(app_).empty());
  EXPECT_EQ(clear_logs(app_),
            std::unexpected(std::string("Failed to clear logs: Not a directory (os error 20)")));
  EXPECT_EQ(get_log_file_path(app_), log_file().string());
}

// Entries are written by the log's own thread; a reader must still find
// every entry logged before it asked, and the window every event.
TEST_F(LogFixture, ReadingRightAfterLoggingFindsEveryEarlierEntry) {
  // Three threads log 900 entries while the main thread logs 50; 950 entries in total stay under
  // the 1000 that a read returns, so no entry of its own can be trimmed away.
  register_logger();
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t) {
    others.emplace_back([this, t] {
      for (int i = 0; i < 300; ++i)
        log_info(app_, LogCategory::Api, fmt::format("other {} {}", t, i));
    });
  }
  for (int i = 0; i < 50; ++i) {
    const std::string message = fmt::format("mine {}", i);
    log_info(app_, LogCategory::System, message);
    const auto entries = read_logs(app_);
    ASSERT_FALSE(entries.empty());
    // The search runs from the end, where the entry just logged is most likely to be.
    const bool found = std::any_of(entries.rbegin(), entries.rend(),
                                   [&](const LogEntry& e) { return e.message == message; });
    ASSERT_TRUE(found) << message;
    const auto events = log_events();
    ASSERT_TRUE(std::any_of(events.rbegin(), events.rend(), [&](const auto& e) {
      return e["message"] == message;
    })) << message;
  }
  for (auto& other : others) other.join();
}

TEST_F(LogFixture, ConcurrentWritersNeverInterleaveWithinALine) {
  register_logger();
  // 1200 lines of more than 5000 bytes each.
  constexpr int kThreads = 8, kEach = 150;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        // Long enough that one write could be split by the kernel or a buffer.
        log_info(app_, LogCategory::Api, fmt::format("{}-{}-{}", t, i, std::string(5000, 'a' + t)));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  flush_logs(app_);
  const std::string content = read_text_file(log_file());
  std::set<std::string> seen;
  std::size_t lines = 0;
  // Only lines that end in a line feed are counted, and each one must parse as a whole entry.
  for (std::size_t start = 0, end; (end = content.find('\n', start)) != std::string::npos;
       start = end + 1, ++lines) {
    auto entry = parse_log_line(std::string_view(content).substr(start, end - start));
    ASSERT_TRUE(entry) << "damaged line " << lines;
    // The thread digit sits at index 0 and the first dash at index 1, so searching for a dash from
    // index 2 finds the one after the counter: "3-42-ddd…" gives "3-42", which is unique to each
    // entry.
    seen.insert(entry->message.substr(0, entry->message.find('-', 2)));
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kEach));
  // 1200 distinct keys over 1200 lines means no entry was lost, duplicated or merged into another.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace ostrel::testing
