// Two processes appending to one event log, as the window and the server do
// when they share a data directory.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/logger.h"
#include "support/console.h"
#include "support/host_process_helpers.h"

namespace ostrel {
namespace {

TEST(LogWriters, TwoProcessesAppendingKeepEveryLineWhole) {
  testing::TempDir dir;
  constexpr int kLines = 2000;
  // Long lines, so that a write split between writers would show.
  const std::string padding(3000, 'x');
  pid_t children[2];
  for (int writer = 0; writer < 2; ++writer) {
    children[writer] = ::fork();
    if (children[writer] == 0) {
      set_console_stream(std::fopen("/dev/null", "w"));
      {
        // The manager's writer gathers many lines into each write.
        LoggerManager logger(LoggerState::make(dir.path()), App::Weak{});
        for (int i = 0; i < kLines; ++i) {
          logger.append("",
                        nlohmann::json({{"writer", writer}, {"i", i}, {"pad", padding}}).dump());
        }
      }
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::ifstream in(dir / "logs" / "ostrel.log");
  std::string line;
  int next[2] = {0, 0};
  while (std::getline(in, line)) {
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(entry.is_object()) << "torn line of " << line.size() << " bytes";
    const int writer = entry["writer"];
    EXPECT_EQ(entry["i"], next[writer]++);
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

}  // namespace
}  // namespace ostrel
