// Input from outside the process, checked before it costs anything: JSON size
// and nesting caps, reads that refuse what is not a regular file, and the
// sweep of temporary files that interrupted writes leave behind.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/atomic_file.h"
#include "support/file_read.h"
#include "support/host_process_helpers.h"
#include "support/json_limits.h"
#include "support/temp_file.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text_file;

// Depth is the most brackets open at once; in the third case the outer object, the array under
// "a", the object inside it and the empty array under "b" reach 4.
TEST(JsonLimits, DepthCountsBracketsOutsideStringsOnly) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  // In the fourth case the string "\\" ends in an escaped backslash, so its closing quote must
  // still end the string; read as an escaped quote, the string would run to the end and the last [
  // ] would not count, giving depth 1.
  const std::vector<Case> cases = {
      {"1", 0},
      {"[]", 1},
      {R"({"a": [1, {"b": []}], "c": {}})", 4},
      {R"(["[[[", "\"[[", "\\", [ ]])", 2},  // brackets, escaped quotes, a final backslash in strings
      {"]]]][", 1},                            // stray closers never go below zero
      {"[[[[", 4},                             // unfinished texts count what they opened
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.text;
}

// With caps of 64 bytes and 3 levels, {"a": [[1]]} reaches exactly 3 and parses, one more bracket
// pair is refused, and 70 spaces inside brackets make 72 bytes; "[1," passes both caps and only
// then fails as JSON.
TEST(JsonLimits, ParsingRefusesWhatExceedsACapBeforeParsing) {
  const JsonLimits limits{.max_bytes = 64, .max_depth = 3};
  EXPECT_EQ(parse_json_within(R"({"a": [[1]]})", limits).value(), nlohmann::json::parse(R"({"a": [[1]]})"));
  EXPECT_EQ(parse_json_within(R"({"a": [[[1]]]})", limits).error(), "nested deeper than 3 levels");
  EXPECT_EQ(parse_json_within("[" + std::string(70, ' ') + "]", limits).error(), "larger than 64 bytes");
  EXPECT_EQ(parse_json_within("[1,", limits).error(), "not valid JSON");
  // Both caps are inclusive, and check_json_limits looks only at size and depth, so 64 blanks
  // pass.
  EXPECT_TRUE(check_json_limits(std::string(64, ' '), limits));
}

// The sparse file claims 2^40 bytes without storing them, so it can only be refused by its size;
// the FIFO has no writer, so opening it for reading in the usual blocking way would hang the test.
TEST(RegularFileRead, ReadsRegularFilesAndRefusesEverythingElseWithoutBlocking) {
  TempDir dir;
  write_text_file(dir / "small", "0123456789");
  write_text_file(dir / "sparse", "");
  fs::resize_file(dir / "sparse", std::uintmax_t{1} << 40);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir / "dir");

  EXPECT_EQ(read_regular_file(dir / "small", 10).value(), "0123456789");
  struct Case {
    fs::path path;
    std::size_t max;
    std::string error;
  };
  // The 10-byte file is refused with a cap of 9, though a cap of 10 read it above. The last path
  // keeps its NUL through an explicit length; cut at the NUL it would name the readable small
  // file.
  const std::vector<Case> cases = {
      {dir / "small", 9, "larger than 9 bytes"},
      {dir / "sparse", 1 << 20, "larger than 1048576 bytes"},
      {dir / "fifo", 1 << 20, "not a regular file"},
      {dir / "dir", 1 << 20, "not a regular file"},
      {dir / "missing", 1 << 20, "No such file or directory (os error 2)"},
      {(dir / "small").string() + std::string("\0x", 2), 1 << 20, "path contains a NUL character"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_regular_file(c.path, c.max).error(), c.error) << c.path;
}

TEST(StaleTempSweep, RemovesOnlyOldFilesOfOurOwnPatterns) {
  TempDir dir;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  auto make = [&](const std::string& name, bool stale) {
    write_text_file(dir / name, "x");
    if (stale) fs::last_write_time(dir / name, old);
  };
  for (const char* name : {".settings.json.12-0.tmp", ".a.b.wav.1-99.tmp", ".tmpAbC123"}) make(name, true);
  for (const char* name : {".settings.json.12-1.tmp"}) make(name, false);
  // Old look-alikes that must survive: an empty name, a missing number on either side of the
  // hyphen, no leading dot, a trailing tilde, and .tmp suffixes one character short, one long or
  // holding a hyphen.
  for (const char* name : {"..12-0.tmp", ".settings.json.12-.tmp", ".settings.json.-1.tmp",
                           "settings.json.1-1.tmp", ".settings.json.1-1.tmp~", ".tmpAbC12", ".tmpAbC1234",
                           ".tmpAb-123"}) {
    make(name, true);
  }
  fs::create_directory(dir / ".x.json.1-1.tmp");
  fs::last_write_time(dir / ".x.json.1-1.tmp", old);

  // Without a matcher only the two names ending in digits, hyphen, digits and .tmp go; .tmpAbC123
  // waits for the second sweep, which passes is_temp_file_name.
  EXPECT_EQ(sweep_stale_temp_files(dir.path(), std::chrono::minutes(10)), 2u);
  EXPECT_FALSE(fs::exists(dir / ".settings.json.12-0.tmp"));
  EXPECT_FALSE(fs::exists(dir / ".a.b.wav.1-99.tmp"));
  EXPECT_TRUE(fs::exists(dir / ".tmpAbC123"));
  EXPECT_EQ(sweep_stale_temp_files(dir.path(), std::chrono::minutes(10), is_temp_file_name), 1u);
  EXPECT_FALSE(fs::exists(dir / ".tmpAbC123"));
  // Everything else is still there: the fresh write, the look-alikes, the directory.
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++left;
  // Thirteen entries were made and three removed.
  EXPECT_EQ(left, 10u);
  // A missing directory counts as nothing removed rather than an error.
  EXPECT_EQ(sweep_stale_temp_files(dir / "missing", std::chrono::minutes(10)), 0u);
}

}  // namespace
}  // namespace ostrel
