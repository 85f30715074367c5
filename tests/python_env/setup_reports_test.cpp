// What a first start tells the person in front of it: pip's output read as progress (including the
// raw lines of pip 24.1 and later, which Debian 12's pip 23 cannot print), and the advice above a
// failure.
#include <gtest/gtest.h>

#include "python_env/pip_progress.h"
#include "python_env/setup_failure.h"

namespace ostrel {
namespace {

TEST(PipProgress, ReadsFilesSizesAndRawProgressIntoGrowingTotals) {
  // A line that completes a file still reports despite the pace, as torch's final Progress line
  // shows.
  PipProgressParser parser(std::chrono::hours(1));  // only the first raw line is "due"
  struct Step {
    const char* line;
    // reports says whether feed returns anything; the remaining fields are checked only when it
    // does.
    bool reports;  // the total is that of the files known so far
    const char* action = "";
    const char* item = "";
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total = std::nullopt;
  };
  // Sizes are summed over files: 32 kB gives 32,000. Torch's raw total of 175,932,000 then
  // replaces its 175.9 MB estimate, so 32,000 + 175,932,000 = 175,964,000. The cached numpy adds
  // 18.3 MB straight to the done count: 194,264,000.
  const Step steps[] = {
      {"Looking in indexes: https://pypi.org/simple, https://download.pytorch.org/whl/cpu", false},
      {"Collecting kokoro==0.9.4 (from -r /tmp/.tmpAbc123 (line 2))", true, "downloading",
       "kokoro"},
      {"  Downloading kokoro-0.9.4-py3-none-any.whl (32 kB)", true, "downloading", "kokoro", 0,
       32'000},
      {"Progress 32000 of 32000", true, "downloading", "kokoro", 32'000, 32'000},
      {"Collecting torch==2.7.0+cpu", true, "downloading", "torch", 32'000},
      {"  Downloading https://download.pytorch.org/whl/cpu/torch-2.7.0%2Bcpu-cp311-cp311-"
       "manylinux_2_28_x86_64.whl (175.9 MB)",
       true, "downloading", "torch", 32'000, 175'932'000},
      {"Progress 1000000 of 175932000", false},  // paced
      {"Progress 175932000 of 175932000", true, "downloading", "torch", 175'964'000, 175'964'000},
      {"Collecting numpy==1.26.4", true, "downloading", "numpy", 175'964'000},
      {"  Using cached numpy-1.26.4-cp311-cp311-manylinux_2_17_x86_64.whl (18.3 MB)", true,
       "downloading", "numpy", 194'264'000},
      {"Requirement already satisfied: filelock in ./lib/python3.11/site-packages", false},
      {"Installing collected packages: numpy, torch, kokoro", true, "installing", "", 194'264'000},
      {"Successfully installed kokoro-0.9.4 numpy-1.26.4 torch-2.7.0+cpu", false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.line);
    auto report = parser.feed(step.line);
    // Lines such as "Looking in indexes", "Requirement already satisfied" and "Successfully
    // installed" must return no report.
    ASSERT_EQ(report.has_value(), step.reports);
    if (!report) continue;
    EXPECT_EQ(report->step, "packages");
    EXPECT_EQ(report->action, step.action);
    EXPECT_EQ(report->item, step.item);
    EXPECT_EQ(report->bytes_done, step.done);
    EXPECT_EQ(report->bytes_total, step.total);
  }
  // The count is the number of comma-separated package names, 3 here.
  EXPECT_EQ(parser.feed("Installing collected packages: a, b, c")->count, 3);
}

TEST(PipProgress, UpgradeOutputNamesThePipVersion) {
  using Version = std::optional<std::pair<int, int>>;
  // The version is taken from "pip-24.2" in an install line, or from the parenthesised version of
  // an already-satisfied line. Only major and minor are kept, so 23.0.1 gives {23, 0}.
  EXPECT_EQ(pip_version_from_upgrade("Successfully installed pip-24.2 wheel-0.44.0"),
            Version({24, 2}));
  EXPECT_EQ(pip_version_from_upgrade("Successfully installed wheel-0.44.0"), std::nullopt);
  EXPECT_EQ(
      pip_version_from_upgrade(
          "Requirement already satisfied: pip in ./venv/lib/python3.11/site-packages (23.0.1)"),
      Version({23, 0}));
  // Raw progress starts at 24.1: 24.0 and earlier give false, later versions true.
  EXPECT_FALSE(pip_has_raw_progress({23, 0}));
  EXPECT_FALSE(pip_has_raw_progress({24, 0}));
  EXPECT_TRUE(pip_has_raw_progress({24, 1}));
  EXPECT_TRUE(pip_has_raw_progress({25, 0}));
  // Sizes are decimal, so 1.5 kB is 1500. An unknown unit gives nullopt.
  EXPECT_EQ(parse_pip_size("1.5 kB"), 1500u);
  EXPECT_EQ(parse_pip_size("17 bytes"), 17u);
  EXPECT_EQ(parse_pip_size("2 parsecs"), std::nullopt);
}

// The advice reads both the error and pip's details. The same "exit status: 1" error becomes a
// network, disk or hash problem depending only on the details.
TEST(SetupAdvice, SaysWhatWentWrongAndWhetherRetryCanHelp) {
  struct Case {
    const char* error;
    const char* details;
    const char* summary_start;
    bool retryable;
  };
  const Case cases[] = {
      {"pip upgrade failed with status exit status: 1",
       "WARNING: Retrying ... NewConnectionError: Failed to establish a new connection",
       "Ostrel could not download", true},
      {"pip install requirements failed with status exit status: 1",
       "ERROR: Could not install packages due to an OSError: [Errno 28] No space left on device",
       "The disk is full", true},
      {"pip install requirements failed with status exit status: 1",
       "ERROR: THESE PACKAGES DO NOT MATCH THE HASHES FROM THE REQUIREMENTS FILE.",
       "A download did not match", true},
      {"pip install requirements failed with status exit status: 2", "ERROR: some build error",
       "Installing the speech packages failed", true},
      {"Python runtime not found; all downloads failed. Last error: Download failed: "
       "Could not resolve host: github.com",
       "", "Ostrel could not download", true},
      {"Runtime archive digest mismatch: expected sha256 aa, got bb", "",
       "A download did not match", true},
      {"Not enough free space in \"/d\" for the speech packages: 2.5 GB needed, 1.0 GB free", "",
       "The disk is full", true},
      {"Write marker failed: No space left on device (os error 28)", "", "The disk is full", true},
      {"Failed to initialize pipeline: LocalEntryNotFoundError: cannot reach the hub", "",
       "Ostrel could not download", true},
      {"Failed to import tts_module: ModuleNotFoundError: No module named 'kokoro'", "",
       "Retry cannot mend this", false},
      {"Write marker failed: Permission denied (os error 13)", "", "Retry cannot mend this", false},
      {"Python 3.11 is required, but /usr/bin/python3 reports 3.9", "", "Retry cannot mend this",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Only the start of the summary and the retryable flag are checked. Permission denied is not
    // retryable, while no space left is.
    const SetupAdvice advice = advise_setup_failure(c.error, c.details);
    EXPECT_TRUE(advice.summary.starts_with(c.summary_start)) << advice.summary;
    EXPECT_EQ(advice.retryable, c.retryable);
  }
}

}  // namespace
}  // namespace ostrel
