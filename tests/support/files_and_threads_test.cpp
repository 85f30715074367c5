// Whole-file writes through a temporary file, blocking jobs awaited from
// coroutines, and console lines.
#include <sys/resource.h>

#include <csignal>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/atomic_file.h"
#include "support/console.h"
#include "support/idle_memory_trim.h"
#include "support/host_process_helpers.h"

namespace ostrel {
namespace {

using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNothingElse) {
  TempDir dir;
  write_text_file(dir / "settings.json", "old content that is longer than the new one");
  ASSERT_TRUE(write_file_atomically(dir / "settings.json", "new"));
  EXPECT_EQ(read_text_file(dir / "settings.json"), "new");
  ASSERT_TRUE(write_file_atomically(dir / "fresh.json", ""));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fresh.json", "settings.json"}));
}

// A write that fails part-way (here: the file size limit, as a full disk would)
// keeps the old content and removes its temporary file.
TEST(AtomicFile, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  const std::string old_content(100, 'o');
  write_text_file(dir / "settings.json", old_content);

  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_file_atomically(dir / "settings.json", std::string(10'000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File too large (os error 27)");
  EXPECT_EQ(read_text_file(dir / "settings.json"), old_content);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json"}));

  // A target that cannot be replaced (a directory) fails the same way.
  std::filesystem::create_directories(dir / "taken" / "inside");
  auto refused = write_file_atomically(dir / "taken", "x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("(os error 21)"), std::string::npos) << refused.error();
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json", "taken"}));
  // A missing directory is reported, not created.
  EXPECT_EQ(write_file_atomically(dir / "missing" / "f", "x"),
            std::unexpected(std::string("No such file or directory (os error 2)")));
}

TEST(Console, LinesFromManyThreadsStayWhole) {
  std::FILE* stream = std::tmpfile();
  std::FILE* previous = console_stream();
  set_console_stream(stream);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 200; ++i) console_line(std::string(3000, static_cast<char>('a' + t)));
    });
  }
  for (auto& writer : writers) writer.join();
  set_console_stream(previous);
  std::rewind(stream);
  char buffer[4096];
  int lines = 0;
  while (std::fgets(buffer, sizeof buffer, stream)) {
    std::string line(buffer);
    ASSERT_EQ(line.size(), 3001u);
    EXPECT_EQ(line.find_first_not_of(line[0]), 3000u);
    ++lines;
  }
  std::fclose(stream);
  EXPECT_EQ(lines, 800);
}

// Trims once per active period: never without activity, and not again until
// there is new activity.
TEST(IdleMemoryTrim, TrimsOnceAfterEachActivePeriod) {
  using namespace std::chrono_literals;
  IdleMemoryTrim trim(5ms);
  const auto wait_for_trims = [&](std::uint64_t count) {
    for (int i = 0; i < 2000 && trim.trims() < count; ++i) std::this_thread::sleep_for(5ms);
    return trim.trims();
  };
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(trim.trims(), 0u);

  trim.note_activity();
  EXPECT_EQ(wait_for_trims(1), 1u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(trim.trims(), 1u);

  trim.note_activity();
  trim.note_activity();
  EXPECT_EQ(wait_for_trims(2), 2u);
}

}  // namespace
}  // namespace ostrel

