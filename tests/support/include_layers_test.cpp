// The include check that keeps the layers apart, run as `make test` runs it,
// on a copy of the tree with one include planted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/host_process_helpers.h"
#include "support/process.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

struct CheckRun {
  bool passed = false;
  std::string output;
};

CheckRun check_includes(const fs::path& src) {
  auto run = run_process_captured(
      {.program = "/usr/bin/python3",
       .args = {std::string(OSTREL_SOURCE_DIR) + "/scripts/check_includes.py", src.string()}});
  EXPECT_TRUE(run) << run.error();
  if (!run) return {};
  return {run->status.success(), run->output};
}

TEST(IncludeLayers, ThePlantedIncludeDecidesWhetherTheTreePasses) {
  testing::TempDir dir;
  const fs::path src = dir.path() / "src";
  fs::copy(fs::path(OSTREL_SOURCE_DIR) / "src", src, fs::copy_options::recursive);
  const CheckRun clean = check_includes(src);
  ASSERT_TRUE(clean.passed) << clean.output;

  struct Case {
    const char* file;
    const char* include;
    bool passes;
  };
  const Case cases[] = {
      // The sessions know nothing of the routes above them, nor of the core.
      {"transport/planted.cpp", "server/api.h", false},
      {"transport/planted.cpp", "core/app.h", false},
      {"transport/planted.cpp", "support/result.h", true},
      // Nor does the core know of them.
      {"core/planted.cpp", "transport/http_message.h", false},
      {"server/planted.cpp", "transport/sessions.h", true},
      {"support/planted.cpp", "transport/sessions.h", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " includes " + c.include);
    const fs::path planted = src / c.file;
    std::ofstream(planted) << "#include \"" << c.include << "\"\n";
    const CheckRun run = check_includes(src);
    EXPECT_EQ(run.passed, c.passes) << run.output;
    if (!c.passes) {
      EXPECT_NE(run.output.find(c.file), std::string::npos) << run.output;
    }
    fs::remove(planted);
  }
}

}  // namespace
}  // namespace ostrel
