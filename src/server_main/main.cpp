// ostrel-server: the application's core without a window, for machines with
// no desktop. It prepares speech at once, serves the HTTP API and runs until
// SIGINT, SIGTERM or SIGHUP. The event log is written as usual and every entry also
// goes to standard error as one line, which is what a service journal keeps.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/services.h"
#include "app/setup.h"
#include "core/app.h"
#include "core/directories.h"
#include "core/logger.h"
#include "core/settings_store.h"
#include "server_main/api_key.h"
#include "server_main/headless_platform.h"
#include "server_main/options.h"
#include "server_main/readiness.h"
#include "support/console.h"

namespace {

using namespace ostrel;
using namespace ostrel::server_main;

constexpr int kUsageError = 2;
constexpr auto kStopWait = std::chrono::seconds(10);

// What the main thread waits for: a change of the server's state, a failed
// start, or a termination signal.
class Outcome {
 public:
  void changed() {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }
  void failed(std::string message) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(message);
    wake_.notify_all();
  }
  void signalled() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    wake_.notify_all();
  }

  // Waits until `done` holds (checked after every change), a start failed or
  // a signal came.
  template <typename Done>
  void wait_until(Done done) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return signalled_ || failure_ || done(); });
  }
  // Waits for `done` alone, until the deadline.
  template <typename Done>
  void wait_for_stop(Done done, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, deadline, done);
  }

  bool was_signalled() {
    std::lock_guard lock(mutex_);
    return signalled_;
  }
  std::optional<std::string> failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool signalled_ = false;
  std::optional<std::string> failure_;
};

[[noreturn]] void leave(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // A detached server thread may still run; static destructors must not run
  // under it, so the process ends here as the other executables do.
  std::_Exit(status);
}

[[noreturn]] void refuse(int status, const std::string& message) {
  std::fprintf(stderr, "ostrel-server: %s\n", message.c_str());
  leave(status);
}

// The settings file's own options; a file that does not parse is the settings
// store's to report, and gives none here.
Result<ServerOptions> read_settings_options(const std::filesystem::path& data_dir) {
  return options_from_settings(open_store(data_dir / kSettingsFileName));
}

void apply_settings(const App& app, const ServerOptions& options) {
  AppSettings settings = app.state().settings();
  if (options.port) settings.port = *options.port;
  if (options.voice) settings.default_voice = *options.voice;
  if (options.speed) settings.default_speed = *options.speed;
  // In memory only: the file keeps what the user saved from the window.
  app.state().replace_settings(settings);
  app.state().with_lock([&](AppState& state) {
    state.server_host = options.host.value_or(kDefaultHost);
    if (options.wyoming) {
      state.wyoming.enabled = true;
      if (options.wyoming_port) state.wyoming.port = *options.wyoming_port;
      // The Wyoming service is as reachable as the HTTP API.
      state.wyoming.network = !is_loopback_host(state.server_host);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto command_line = parse_command_line(args);
  if (!command_line) refuse(kUsageError, command_line.error());
  if (command_line->action == Action::Help) {
    std::fputs(usage_text().c_str(), stdout);
    leave(0);
  }
  if (command_line->action == Action::Version) {
    std::printf("ostrel-server %s\n", OSTREL_VERSION);
    leave(0);
  }

  std::filesystem::path data_dir;
  if (command_line->options.data_dir) {
    data_dir = std::filesystem::absolute(*command_line->options.data_dir);
  } else if (auto resolved = resolve_app_data_dir()) {
    data_dir = *resolved;
  } else {
    refuse(1, "Failed to get app data dir");
  }
  auto from_file = read_settings_options(data_dir);
  if (!from_file) refuse(kUsageError, from_file.error());
  const ServerOptions options = merged(*from_file, command_line->options);
  std::optional<std::string> api_key;
  if (options.api_key_file) {
    auto key = read_api_key_file(*options.api_key_file);
    if (!key) refuse(kUsageError, key.error());
    api_key = std::move(*key);
  }

  // Every thread started from here on inherits the blocked signals; one thread
  // takes them with sigwait.
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGINT);
  sigaddset(&terminate, SIGTERM);
  // A closed terminal or session: stop as for SIGTERM, with the closing entry.
  sigaddset(&terminate, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);

  set_console_stream(stderr);
  Outcome outcome;
  auto platform = std::make_shared<HeadlessPlatform>(
      data_dir, [&outcome](const std::string& event, const nlohmann::ordered_json& payload) {
        if (event == "server-error" && payload.is_string()) {
          outcome.failed(payload.get<std::string>());
        } else if (event == "state-changed" || event == "wyoming-status") {
          outcome.changed();
        }
      });
  App app(platform);
  if (auto built = run_setup_hook(app); !built)
    refuse(1, "error while running the application: " + built.error());
  apply_settings(app, options);
  const std::string host = options.host.value_or(kDefaultHost);
  const std::string port = std::to_string(app.state().settings().port);
  if (!is_loopback_host(host)) {
    log(app, LogEntry::make(LogLevel::Warning, LogCategory::Server,
                            "Listening on " + host + ":" + port +
                                ": the server is reachable from the network"));
  }
  // The key file's key replaces the settings file's for this process only.
  if (api_key) app.state().pin_api_key(std::move(*api_key));

  std::thread([&terminate, &outcome] {
    int number = 0;
    while (sigwait(&terminate, &number) != 0) {
    }
    outcome.signalled();
  }).detach();

  // The same start-up as the window's first page load: speech first, then
  // the server, whose warm-up waits for that same initialisation.
  const CommandTable commands = build_command_table();
  notify_status("Initializing speech");
  commands.dispatch(app, "initialize_tts", nlohmann::json::object(), [](CommandResult) {});
  // A Wyoming service that was asked for and cannot listen is as fatal as a
  // taken HTTP port: the service manager must not hear "ready" without it.
  if (auto started = start_services(app); !started) {
    on_exit_requested(app);
    stop_services(app);
    flush_logs(app);
    refuse(1, started.error());
  }

  auto status = [&app] { return app.state().server_status(); };
  outcome.wait_until(
      [&] { return status() == ServerRunStatus::Running || status() == ServerRunStatus::Stopped; });
  if (auto failure = outcome.failure()) {
    on_exit_requested(app);
    flush_logs(app);
    refuse(1, *failure);
  }
  if (!outcome.was_signalled()) {
    notify_ready("Serving on " + host + ":" + port);
    outcome.wait_until([&] { return status() == ServerRunStatus::Stopped; });
  }

  notify_stopping();
  const bool asked = outcome.was_signalled();
  on_exit_requested(app);
  stop_services(app);
  // Both services end their connections and log that they stopped before the
  // process leaves.
  auto wyoming_serving = [&app] {
    return app.state().with_lock([](AppState& state) { return state.wyoming_threads != 0; });
  };
  outcome.wait_for_stop([&] { return status() == ServerRunStatus::Stopped && !wyoming_serving(); },
                        std::chrono::steady_clock::now() + kStopWait);
  app.shutdown();
  if (!asked) refuse(1, "the server stopped unexpectedly");
  leave(0);
}
