// Time to first audio: from sending a Wyoming "synthesize" of a text of
// several sentences to receiving its first "audio-chunk", against the time
// the stand-in model takes to speak that text's first segment alone, as the
// speech stream cuts it (the least any server can wait), both in this
// process, alternated, medians.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "host/recording_platform.h"
#include "support/console.h"
#include "tts/bridge.h"
#include "tts/generation.h"
#include "tts/text_segments.h"
#include "wyoming/lifecycle.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kText =
    "Good morning, the weather today is sunny and warm. The kitchen lights are on, "
    "the front door is locked, and the heating will switch off at ten. Your first meeting "
    "starts at nine thirty in the small conference room. Have a pleasant day!";
constexpr int kRounds = 15;

template <typename T>
T run(const ostrel::App& app, boost::asio::awaitable<T> op) {
  return boost::asio::co_spawn(app.runtime(), std::move(op), boost::asio::use_future).get();
}

boost::asio::awaitable<ostrel::Result<ostrel::PythonEnv>> prepared(ostrel::PythonEnv env) {
  co_return env;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds from writing "synthesize" to reading the first audio-chunk's
// header line; the rest of the answer is read and dropped.
double first_chunk_ms(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::exit(1);
  const std::string data =
      nlohmann::json{{"text", kText}, {"voice", {{"name", "af_heart"}}}}.dump();
  const std::string event =
      nlohmann::json{{"type", "synthesize"}, {"data_length", data.size()}}.dump() + "\n" + data;
  const auto start = Clock::now();
  ::send(fd, event.data(), event.size(), MSG_NOSIGNAL);
  std::string received;
  double first = -1;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    if (first < 0 && received.find("\"audio-chunk\"") != std::string::npos) first = ms_since(start);
    if (received.find("\"audio-stop\"") != std::string::npos) break;
  }
  ::close(fd);
  return first;
}

}  // namespace

int main() {
  const fs::path scratch =
      fs::temp_directory_path() / ("ostrel-wyoming-bench-" + std::to_string(::getpid()));
  std::FILE* quiet = std::fopen("/dev/null", "w");
  if (quiet != nullptr) ostrel::set_console_stream(quiet);
  ostrel::App app(std::make_shared<ostrel::RecordingPlatform>(
      [](const ostrel::PlatformRecord&) {}, scratch / "data", scratch / "resources"));

  ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
  ::unsetenv("PYTHONHOME");
  ::unsetenv("PYTHONPATH");
  ostrel::PythonEnv env;
  env.python_home = "/usr";
  env.venv_dir = scratch / "python-env";
  env.python_bin = "/usr/bin/python3.11";
  env.site_packages = fs::path(OSTREL_SOURCE_DIR) / "tests" / "fixtures" / "standin_model";
  env.py_source_dir = fs::path(OSTREL_SOURCE_DIR) / "py";
  env.cache_dir = scratch / "python-cache";
  ostrel::Bootstrap bootstrap = [env](ostrel::App) { return prepared(env); };
  if (auto ready = run(app, ostrel::ensure_initialized_with(app, std::move(bootstrap))); !ready) {
    std::fprintf(stderr, "stand-in engine: %s\n", ready.error().c_str());
    return 1;
  }
  app.state().with_lock([](ostrel::AppState& state) { state.wyoming = {true, 0, false}; });
  ostrel::wyoming::start_wyoming(app);
  const auto port =
      app.state().with_lock([](ostrel::AppState& state) { return state.wyoming_status.port; });
  if (port == 0) return 1;

  const std::string first_segment(ostrel::split_text_segments(kText).front());
  // One of each first, so neither side pays the first call's warm-up.
  (void)run(app, ostrel::generate_audio(app, ostrel::TtsRequest{first_segment, "af_heart", 1.0f}));
  (void)first_chunk_ms(port);
  std::vector<double> segment, wyoming;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    auto wav =
        run(app, ostrel::generate_audio(app, ostrel::TtsRequest{first_segment, "af_heart", 1.0f}));
    if (!wav) return 1;
    segment.push_back(ms_since(start));
    const double first = first_chunk_ms(port);
    if (first < 0) return 1;
    wyoming.push_back(first);
  }
  ostrel::wyoming::stop_wyoming(app);
  std::printf("%.1f %.1f\n", median(wyoming), median(segment));
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  // The interpreter is never finalised: leave without running its teardown.
  std::fflush(stdout);
  std::_Exit(0);
}
