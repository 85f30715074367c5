// The environment bootstrap on a prepared machine (interpreter found on PATH,
// virtual environment present, marker matching) against its unavoidable cost:
// starting that interpreter once per version check the bootstrap runs, here
// one (the PATH probe). Both are measured in the same run, interleaved.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/recording_platform.h"
#include "python_env/bootstrap.h"
#include "python_env/venv.h"
#include "support/console.h"
#include "support/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Each round runs the baseline's `python3 -c pass` this many times, so the baseline stands for the
// interpreter starts that the bootstrap's version checks make.
constexpr int kVersionChecksPerBootstrap = 1;
constexpr int kRounds = 40;

// Sorts a copy and takes the upper middle element. With the 40 rounds here, that is index 20 of
// the sorted values. The vector must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  // mkdtemp fills in the trailing XXXXXX in place, which is why the pattern lives in a mutable
  // string.
  std::string pattern = (fs::temp_directory_path() / "ostrel-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path data = root / "data";
  fs::create_directories(root / "path");
  // PATH is then replaced by this one directory, so a PATH probe finds only this python3 symlink.
  fs::create_symlink("/usr/bin/python3", root / "path" / "python3");
  ::setenv("PATH", (root / "path").c_str(), 1);
  // Cleared so that none of these values from the caller's environment reaches the bootstrap or
  // the interpreters it starts.
  for (const char* name :
       {"OSTREL_PYTHON_BIN", "OSTREL_PYTHON_RUNTIME_URL", "PYTHONHOME", "PYTHONPATH"}) {
    ::unsetenv(name);
  }
  const fs::path python = root / "path" / "python3";

  // Prepare the machine: an environment and a marker for the pinned list.
  std::FILE* quiet = std::fopen("/dev/null", "w");
  // Console output goes to /dev/null during the rounds. It is reset at the end, before this stream
  // is closed.
  ostrel::set_console_stream(quiet);
  // A virtual environment without pip at data/python-env provides the "environment present" state.
  auto venv = ostrel::run_process_captured(
      {.program = python, .args = {"-m", "venv", "--without-pip", (data / "python-env").string()}});
  if (!venv || !venv->status.success()) return 1;
  fs::create_directories(data / "python-cache");
  std::ofstream(data / "python-cache" / "requirements.sha256")
      << ostrel::hash_requirements(ostrel::pinned_requirements());

  // Records are discarded. The app's data directory lies under root, which is why the app is shut
  // down before root is removed.
  ostrel::App app(std::make_shared<ostrel::RecordingPlatform>([](const ostrel::PlatformRecord&) {},
                                                              data, root / "resources"));
  // Blocks on the coroutine's future. Any failure ends the process, so every timed round is a
  // complete bootstrap.
  auto bootstrap_once = [&] {
    auto result = boost::asio::co_spawn(app.runtime(), ostrel::ensure_python_env(app),
                                        boost::asio::use_future)
                      .get();
    if (!result) {
      std::fprintf(stderr, "bootstrap failed: %s\n", result.error().c_str());
      std::exit(1);
    }
    // A python-src directory appearing under data is taken as the sign that the source tree's py
    // directory was not found, and the run stops instead of timing that case.
    if (fs::exists(data / "python-src")) {
      std::fprintf(
          stderr,
          "run from the source tree with OSTREL_DEV_TREE=1, so that its py directory is found\n");
      std::exit(1);
    }
  };
  auto baseline_once = [&] {
    for (int i = 0; i < kVersionChecksPerBootstrap; ++i) {
      auto run = ostrel::run_process_captured({.program = python, .args = {"-c", "pass"}});
      if (!run || !run->status.success()) std::exit(1);
    }
  };

  // One untimed run of each path before measuring.
  bootstrap_once();  // warm caches for both
  baseline_once();
  std::vector<double> bootstrap_ms, baseline_ms;
  // The two paths alternate within each round, so slow drift in the machine affects both samples
  // alike.
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    bootstrap_once();
    bootstrap_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    baseline_once();
    baseline_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  ostrel::set_console_stream(nullptr);
  std::fclose(quiet);
  app.shutdown();
  fs::remove_all(root);

  const double measured = median(bootstrap_ms);
  const double baseline = median(baseline_ms);
  std::printf("ensure_python_env, prepared machine: %.2f ms (median of %d)\n", measured, kRounds);
  std::printf("baseline, %d x python3 -c pass: %.2f ms (median of %d)\n",
              kVersionChecksPerBootstrap, baseline, kRounds);
  // Example: 45 ms against 30 ms gives 1.50, just at the target.
  std::printf("ratio: %.2f (target <= 1.5)\n", measured / baseline);
  std::printf(
      "BENCH\tensure_python_env, prepared machine, vs the version checks' python3 runs\t%.2f "
      "ms\t%.2f ms\t%.2f\t<= 1.5\n",
      measured, baseline, measured / baseline);
  return 0;
}
