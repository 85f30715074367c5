/*
 * Starts, stops and restarts the local HTTP server and keeps the shared AppState status in step
 * with it. start_server checks the status under the state lock, binds the listener on the calling
 * thread, bumps the server generation and hands the socket to a detached thread that runs one
 * io_context per hardware thread. That thread warms up the TTS pipeline, builds the HttpServer and
 * ties it to a shutdown receiver, whose sender sits in the app's server handle for stop_server and
 * restart_server to take. Status changes from a server thread are dropped once a newer generation
 * exists.
 */
#include "server/lifecycle.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <span>
#include <thread>
#include <vector>

#include "core/logger.h"
#include "core/tray_state.h"
#include "server/api.h"
#include "support/port_binding.h"
#include "transport/http_server.h"
#include "transport/shutdown_signal.h"
#include "tts/bridge.h"

namespace ostrel {

namespace {

namespace asio = boost::asio;

// How long restart_server waits after signalling the old server before it starts the new one, on a
// detached thread.
constexpr auto kRestartPause = std::chrono::milliseconds(500);

void server_log(const App& app, LogLevel level, std::string message) {
  log(app, LogEntry::make(level, LogCategory::Server, std::move(message)));
}

// Used for failures before any server thread exists: the message goes to the log, a notification
// and a "server-error" event, and the status is left as it was.
void report_failed_start(const App& app, const std::string& message) {
  server_log(app, LogLevel::Error, message);
  notify(app, message);
  app.emit("server-error", message);
}

// The status change of the server started as `generation`; dropped once a
// newer server has started, which owns the status from then on.
void set_status_of_server(const App& app, std::uint64_t generation, ServerRunStatus status);

// Everything the server thread needs, moved into it by value: the generation that decides whether
// its status changes still count, the already bound listening socket, and the receiving end of the
// shutdown channel.
struct ServerThreadContext {
  App app;
  std::uint64_t generation;
  int listen_fd;
  std::uint16_t port;
  std::string local_address;
  std::shared_ptr<ShutdownReceiver> shutdown;
};

// Runs on worker 0: the HttpServer is built and started even when TTS initialization fails, with
// the error kept in ApiState for the request handlers. `server` belongs to run_server_thread,
// which reads it only after every io_context has returned.
asio::awaitable<void> warm_up_and_serve(ServerThreadContext& context,
                                        std::unique_ptr<HttpServer>& server,
                                        std::span<asio::io_context* const> workers,
                                        std::shared_ptr<void> keep_running) {
  const App& app = context.app;
  server_log(app, LogLevel::Info, "Initializing TTS pipeline...");
  std::optional<std::string> init_error;
  Status ready = co_await initialize(app);
  if (ready) {
    server_log(app, LogLevel::Info, "TTS pipeline ready");
  } else {
    server_log(
        app, LogLevel::Warning,
        "TTS initialization failed: " + ready.error() + ". Server will run in degraded mode.");
    init_error = ready.error();
  }
  auto state = std::make_shared<ApiState>(app, std::move(init_error));

  server = std::make_unique<HttpServer>(workers, context.listen_fd, api_handler(std::move(state)),
                                        std::move(keep_running));
  server_log(app, LogLevel::Info, "Server listening on http://" + context.local_address);
  // Goes through the generation check, so it is dropped if another start has already bumped the
  // generation.
  set_status_of_server(app, context.generation, ServerRunStatus::Running);
  notify(app, "Server started on port " + std::to_string(context.port));
  server->start();
  // Fires at once when a stop came during the warm-up.
  HttpServer* serving = server.get();
  context.shutdown->on_signal([serving] { serving->shutdown(); });
}

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

// The server's runtime: one single-threaded io_context per worker thread, each
// connection living on one of them, so a connection's handlers never need a
// strand and never wake another thread.
void run_server_thread(ServerThreadContext context) {
  // hardware_concurrency may return 0, hence at least one worker; with 8 hardware threads there
  // are eight io_contexts, worker 0 run on this thread and seven on helpers.
  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::io_context*> workers;
  for (unsigned i = 0; i < count; ++i) {
    // The concurrency hint 1 tells each io_context that a single thread runs it.
    contexts.push_back(std::make_unique<asio::io_context>(1));
    workers.push_back(contexts.back().get());
  }
  std::unique_ptr<HttpServer> server;
  // No worker may run out of work while the warm-up or a request waits for a
  // job on the blocking pool; the guards go when the server and its last
  // connection are gone.
  auto keep_running = std::make_shared<std::vector<WorkGuard>>();
  for (auto* io : workers) keep_running->emplace_back(io->get_executor());
  // The completion handler discards any exception, so a throw before the HttpServer exists drops
  // the guards with the coroutine, lets every worker run out of work and leaves `server` null.
  asio::co_spawn(*workers[0], warm_up_and_serve(context, server, workers, std::move(keep_running)),
                 [](std::exception_ptr) {});

  // A handler that throws ends its own operation, not the server.
  auto run = [&app = context.app](asio::io_context& io) {
    // io.run() returns only when its context has no work left; after an exception it is entered
    // again so the remaining handlers keep running.
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& error) {
        server_log(app, LogLevel::Error, std::string("Server error: ") + error.what());
      } catch (...) {
        server_log(app, LogLevel::Error, "Server error");
      }
    }
  };
  std::vector<std::thread> helpers;
  // The helpers capture `run` by reference; it stays alive because this function joins them before
  // returning.
  for (unsigned i = 1; i < count; ++i) helpers.emplace_back([&run, io = workers[i]] { run(*io); });
  run(*workers[0]);
  for (auto& helper : helpers) helper.join();

  // The listener is closed by now; without a server it was never handed over.
  if (!server) ::close(context.listen_fd);
  // Destroyed only after every worker thread has been joined, so no handler can still be running
  // on it.
  server.reset();
  server_log(context.app, LogLevel::Info, "Server stopped");
  // If a newer start has bumped the generation meanwhile, this Stopped is dropped and the newer
  // server's status stands.
  set_status_of_server(context.app, context.generation, ServerRunStatus::Stopped);
}

void announce_status(const App& app, ServerRunStatus status) {
  // The snapshot is taken outside the lock for the event payload; the tray is updated from the
  // status passed in.
  const AppState copy = app.state().snapshot();
  update_tray_menu(app, status);
  app.emit("state-changed", to_json(copy));
}

// A stopped server holds no port.
void change_status(AppState& state, ServerRunStatus status) {
  state.server_status = status;
  if (status == ServerRunStatus::Stopped) state.server_listening.reset();
}

void set_status_of_server(const App& app, std::uint64_t generation, ServerRunStatus status) {
  // The generation test and the change happen under one lock, so a start cannot bump the
  // generation in between; the announcement is made after the lock is released.
  const bool newest = app.state().with_lock([&](AppState& state) {
    if (state.server_generation != generation) return false;
    change_status(state, status);
    return true;
  });
  if (newest) announce_status(app, status);
}

}  // namespace

// Unlike set_status_of_server, it applies whatever the generation, for start, stop and restart
// acting on the app itself.
void set_server_status(const App& app, ServerRunStatus status) {
  app.state().with_lock([&](AppState& state) { change_status(state, status); });
  announce_status(app, status);
}

void start_server(const App& app) {
  std::string host;
  std::optional<AppSettings> settings =
      app.state().with_lock([&](AppState& state) -> std::optional<AppSettings> {
        // Only Starting and Running refuse; Stopping is let through, so the delayed start of
        // restart_server goes ahead even before the old server has reported Stopped.
        if (state.server_status == ServerRunStatus::Starting ||
            state.server_status == ServerRunStatus::Running) {
          server_log(app, LogLevel::Warning, "Server start requested but already running/starting");
          return std::nullopt;
        }
        host = state.server_host;
        return state.settings;
      });
  if (!settings) return;
  const std::uint16_t port = settings->port;
  const std::string number = std::to_string(port);

  server_log(app, LogLevel::Debug, "Checking if port " + number + " is in use...");
  if (port_has_listener(port)) {
    report_failed_start(app, "Port " + number + " is already in use");
    return;
  }
  // On success the Result holds the listening socket descriptor, which run_server_thread later
  // closes itself or leaves to the HttpServer.
  Result<int> listener = bind_listener(host, port);
  if (!listener) {
    report_failed_start(app, listener.error());
    return;
  }

  server_log(app, LogLevel::Info,
             "Successfully bound to port " + number + " on " +
                 (host == kEveryInterface ? "all interfaces" : host));
  const std::string local_address = local_address_text(*listener);
  // An empty default voice is logged as "default".
  const std::string voice = settings->default_voice.empty() ? "default" : settings->default_voice;
  server_log(app, LogLevel::Info, "Starting server on port " + number + " (voice: " + voice + ")");
  // From here on, a server still ending (stopped, its last requests running)
  // no longer changes the status.
  const std::uint64_t generation = app.state().with_lock([&](AppState& state) {
    // The port the socket got (the settings may say 0: any free port).
    const auto bound = std::stoi(local_address.substr(local_address.rfind(':') + 1));
    state.server_listening = ListenAddress{.host = host, .port = static_cast<std::uint16_t>(bound)};
    // Each start gets a new generation: with 3 in the state this server becomes 4, and status
    // changes from server 3 are ignored from now on.
    return ++state.server_generation;
  });
  // Set through the unconditional setter; the server thread later moves it to Running through its
  // generation-checked path.
  set_server_status(app, ServerRunStatus::Starting);

  ShutdownChannel channel = make_shutdown_channel();
  // Replacing a sender still held signals the server that owned it.
  app.server_handle().set(ServerHandle{std::move(channel.send)});

  std::thread(run_server_thread, ServerThreadContext{app, generation, *listener, port,
                                                     local_address, std::move(channel.receiver)})
      .detach();
}

void stop_server(const App& app) {
  // Stopped and Stopping end the call; any other status, Starting included, goes on to stop.
  const bool refused = app.state().with_lock([&](AppState& state) {
    if (state.server_status == ServerRunStatus::Stopped ||
        state.server_status == ServerRunStatus::Stopping) {
      server_log(app, LogLevel::Warning, "Server stop requested but already stopped/stopping");
      return true;
    }
    return false;
  });
  if (refused) return;

  server_log(app, LogLevel::Info, "Stopping server...");
  set_server_status(app, ServerRunStatus::Stopping);
  // With a handle, shutdown signals the server thread, which sets Stopped itself once its workers
  // finish; without one no server thread owns the status, so it is set here.
  if (std::optional<ServerHandle> handle = app.server_handle().take()) {
    handle->shutdown();
    handle.reset();
    notify(app, "Server stopped");
  } else {
    set_server_status(app, ServerRunStatus::Stopped);
  }
}

void restart_server(const App& app) {
  std::optional<ServerRunStatus> status =
      app.state().with_lock([&](AppState& state) -> std::optional<ServerRunStatus> {
        // Only the two transitional statuses are refused; from Stopped a restart is a plain start,
        // otherwise it stops and starts again.
        if (state.server_status == ServerRunStatus::Starting ||
            state.server_status == ServerRunStatus::Stopping) {
          server_log(app, LogLevel::Warning, "Server restart requested but already in transition");
          return std::nullopt;
        }
        return state.server_status;
      });
  if (!status) return;

  server_log(app, LogLevel::Info, "Restarting server...");
  if (*status == ServerRunStatus::Stopped) {
    start_server(app);
    return;
  }
  set_server_status(app, ServerRunStatus::Stopping);
  // The old thread's Stopped still counts if it ends within the pause; once the new start bumps
  // the generation, its report is dropped.
  if (std::optional<ServerHandle> handle = app.server_handle().take()) handle->shutdown();
  // The start waits on its own thread so this call returns at once; `app` is captured by copy
  // because the thread outlives the call.
  std::thread([app] {
    std::this_thread::sleep_for(kRestartPause);
    start_server(app);
  }).detach();
}

}  // namespace ostrel
