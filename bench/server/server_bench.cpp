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
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "app/setup.h"
#include "core/app.h"
#include "host/recording_platform.h"
#include "server/lifecycle.h"
#include "support/console.h"

#include "../tts/fixed_bytes_bridge.h"

namespace fs = std::filesystem;

// As in ostrel-server, which has no window: log entries go to the console and
// the file, and no event is made of them.
class ServerPlatform final : public ostrel::RecordingPlatform {
 public:
  ServerPlatform(const fs::path& data, const fs::path& resources)
      : RecordingPlatform([](const ostrel::PlatformRecord&) {}, data, resources) {}
  void emit_json(const std::string& event, std::string_view payload) override {
    if (event != "log-entry") RecordingPlatform::emit_json(event, payload);
  }
};

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_server PORT CALLERS\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  const int callers = std::stoi(argv[2]);

  const fs::path scratch =
      fs::temp_directory_path() / ("ostrel-server-bench-" + std::to_string(::getpid()));
  // Every request writes two log entries, to the log file as in the product;
  // their console lines would measure the terminal, so they go nowhere.
  ostrel::set_console_stream(std::fopen("/dev/null", "w"));

  ostrel::App app(std::make_shared<ServerPlatform>(scratch / "data", scratch / "res"));
  if (auto built = ostrel::run_setup_hook(app); !built) {
    std::fprintf(stderr, "set-up failed: %s\n", built.error().c_str());
    return 1;
  }
  bench::start_fixed_bytes_bridge(app, scratch);

  // Warm up, then the better of three runs.
  bench::bridge_rate(app, callers, 50);
  double best = 0;
  for (int round = 0; round < 3; ++round)
    best = std::max(best, bench::bridge_rate(app, callers, 500));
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
