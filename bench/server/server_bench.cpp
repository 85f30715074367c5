// The server under load: runs the real server in this process with a speech
// module whose generate_speech returns fixed bytes (the module of the bridge
// benchmark), so that POST "/generate" measures the HTTP path around the
// bridge. Before serving it measures the bridge alone (generate_audio from as
// many concurrent callers as the HTTP benchmark opens connections) and prints
//   bridge <calls/s>
//   ready
// then serves on the given port until its standard input closes.
//
//   bench_server PORT CALLERS
#include <utility>  // before Asio on Boost 1.74

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/recording_platform.h"
#include "app/setup.h"
#include "server/lifecycle.h"
#include "support/console.h"
#include "tts/bridge.h"
#include "tts/generation.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

boost::asio::awaitable<ostrel::Result<ostrel::PythonEnv>> prepared(ostrel::PythonEnv env) {
  co_return env;
}

template <typename T>
T run(const ostrel::App& app, boost::asio::awaitable<T> op) {
  return boost::asio::co_spawn(app.runtime(), std::move(op), boost::asio::use_future).get();
}

constexpr const char* kModule = R"(import os
_TEMPLATE = bytearray(os.urandom(480 * 1024))

def initialize_pipeline():
    return True

def generate_speech(text, voice="af_heart", speed=1.0):
    return bytes(_TEMPLATE)
)";

double bridge_rate(const ostrel::App& app, int callers, int calls_each) {
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  for (int c = 0; c < callers; ++c) {
    threads.emplace_back([&] {
      for (int i = 0; i < calls_each; ++i) {
        ostrel::TtsRequest request{"Hello there, this is a benchmark.", "af_heart", 1.0f};
        auto audio = run(app, ostrel::generate_audio(app, request));
        if (!audio || audio->size() != 480 * 1024) failed = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  if (failed) {
    std::fprintf(stderr, "generate_audio failed\n");
    std::_Exit(1);
  }
  return callers * calls_each / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_server PORT CALLERS\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  const int callers = std::stoi(argv[2]);

  const fs::path scratch = fs::temp_directory_path() / ("ostrel-server-bench-" + std::to_string(::getpid()));
  fs::create_directories(scratch / "py");
  fs::create_directories(scratch / "site-packages");
  std::ofstream(scratch / "py" / "tts_module.py") << kModule;
  ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
  ::unsetenv("PYTHONHOME");
  ::unsetenv("PYTHONPATH");
  // Every request writes two log entries, to the log file as in the product;
  // their console lines would measure the terminal, so they go nowhere.
  ostrel::set_console_stream(std::fopen("/dev/null", "w"));

  ostrel::App app(std::make_shared<ostrel::RecordingPlatform>([](const ostrel::PlatformRecord&) {},
                                                              scratch / "data", scratch / "res"));
  if (auto built = ostrel::run_setup_hook(app); !built) {
    std::fprintf(stderr, "set-up failed: %s\n", built.error().c_str());
    return 1;
  }
  ostrel::PythonEnv env;
  env.python_bin = "/usr/bin/python3.11";
  env.py_source_dir = scratch / "py";
  env.site_packages = scratch / "site-packages";
  ostrel::Bootstrap bootstrap = [env](ostrel::App) { return prepared(env); };
  if (auto ready = run(app, ostrel::ensure_initialized_with(app, std::move(bootstrap))); !ready) {
    std::fprintf(stderr, "initialisation failed: %s\n", ready.error().c_str());
    return 1;
  }

  // Warm up, then the better of three runs.
  bridge_rate(app, callers, 50);
  double best = 0;
  for (int round = 0; round < 3; ++round) best = std::max(best, bridge_rate(app, callers, 500));
  std::printf("bridge %.1f\n", best);
  std::fflush(stdout);

  app.state().with_lock([&](ostrel::AppState& state) { state.settings.port = port; });
  ostrel::start_server(app);
  while (app.state().server_status() != ostrel::ServerRunStatus::Running) {
    if (app.state().server_status() == ostrel::ServerRunStatus::Stopped) {
      std::fprintf(stderr, "the server did not start on port %u\n", port);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  fs::remove_all(scratch);
  std::_Exit(0);  // the server thread and the interpreter end with the process
}
