/*
 * Starts and stops the Wyoming service and keeps the status in AppState in step with it.
 * start_wyoming reads the settings under the state lock, binds the listener and, with network
 * access, announces the service over mDNS. It then marks the service running, bumps a generation
 * counter and runs the Service on a detached thread that resets the status when run returns.
 * stop_wyoming takes the stored shutdown handle and calls it. The generation lets a thread from an
 * earlier start finish without overwriting the status of a newer one.
 */
#include "wyoming/lifecycle.h"

#include <unistd.h>

#include <thread>

#include "core/logger.h"
#include "support/port_binding.h"
#include "wyoming/mdns.h"
#include "wyoming/service.h"

namespace ostrel::wyoming {

namespace {

void service_log(const App& app, LogLevel level, std::string message) {
  log(app, LogEntry::make(level, LogCategory::Server, std::move(message)));
}

// Sets the status of the service started as `generation` unless a newer one
// has started since, and tells the UI.
void set_status(const App& app, std::uint64_t generation, const WyomingStatus& status) {
  const bool newest = app.state().with_lock([&](AppState& state) {
    // A finished older thread would otherwise reset the status of a service started after it.
    if (state.wyoming_generation != generation) return false;
    state.wyoming_status = status;
    return true;
  });
  if (newest) app.emit("wyoming-status", to_json(status));
}

// A failed start leaves the service stopped with its reason, for the window.
void record_start_error(const App& app, const std::string& reason) {
  const WyomingStatus status = app.state().with_lock([&](AppState& state) {
    // Replaces the whole status, so running and the other fields go back to their defaults.
    state.wyoming_status = WyomingStatus{.start_error = reason};
    return state.wyoming_status;
  });
  app.emit("wyoming-status", to_json(status));
}

// A stop, or a change of the settings, makes an earlier failure moot.
void clear_start_error(const App& app) {
  const bool cleared = app.state().with_lock([](AppState& state) {
    if (!state.wyoming_status.start_error) return false;
    state.wyoming_status.start_error.reset();
    return true;
  });
  // A status with start_error is otherwise default, as record_start_error writes it, so the
  // default status is what remains.
  if (cleared) app.emit("wyoming-status", to_json(WyomingStatus{}));
}

std::string announced_name() {
  char host[256] = {};
  // One byte is kept back so the name stays terminated even if gethostname truncates it; a failure
  // or an empty name gives the bare name.
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "Ostrel";
  return std::string("Ostrel on ") + host;
}

}  // namespace

Status start_wyoming(const App& app) {
  std::optional<WyomingSettings> settings =
      app.state().with_lock([](AppState& state) -> std::optional<WyomingSettings> {
        // Disabled or already running both yield nothing, which makes a repeated start a no-op
        // success.
        if (!state.wyoming.enabled || state.wyoming_status.running) return std::nullopt;
        return state.wyoming;
      });
  if (!settings) return {};
  const std::string host = settings->network ? kEveryInterface : kLoopbackHost;
  Result<int> listener = bind_listener(host, settings->port);
  if (!listener) {
    std::string message = "Wyoming service not started: " + listener.error();
    service_log(app, LogLevel::Error, message);
    record_start_error(app, listener.error());
    return fail(std::move(message));
  }
  const std::string address = local_address_text(*listener);
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  service_log(app, LogLevel::Info, "Wyoming service listening on tcp://" + address);

  WyomingStatus status{.running = true, .host = host, .port = port, .discovery = false};
  std::shared_ptr<MdnsAnnouncement> announcement;
  // The service is announced only with network access, and a failed announcement is just a warning
  // that leaves discovery false.
  if (settings->network) {
    auto announced = announce_over_mdns(announced_name(), port);
    if (announced) {
      announcement = std::move(*announced);
      status.discovery = true;
      service_log(app, LogLevel::Info,
                  std::string("Wyoming service announced over mDNS as ") + kServiceType);
    } else {
      service_log(app, LogLevel::Warning,
                  "mDNS discovery is off (" + announced.error() +
                      "); Home Assistant can still be pointed at this machine's address");
    }
  }

  const std::uint64_t generation = app.state().with_lock([](AppState& state) {
    state.wyoming_status.running = true;  // no second start until this one is set
    ++state.wyoming_threads;
    return ++state.wyoming_generation;
  });
  auto service = std::make_shared<Service>(app, *listener);
  // The handle holds a reference that keeps the Service alive, and stop_wyoming takes the handle
  // to shut the service down.
  app.wyoming_handle().set(ServerHandle{[service] { service->shutdown(); }});
  set_status(app, generation, status);
  // The thread holds shared references to the service and the announcement, and resets the
  // announcement after run so the mDNS record is withdrawn once the service stops.
  std::thread([app, generation, service, announcement]() mutable {
    service->run();
    announcement.reset();
    service_log(app, LogLevel::Info, "Wyoming service stopped");
    // wyoming_threads counts the service threads that have not finished yet.
    app.state().with_lock([](AppState& state) { --state.wyoming_threads; });
    set_status(app, generation, WyomingStatus{});
  }).detach();
  return {};
}

void stop_wyoming(const App& app) {
  clear_start_error(app);
  std::optional<ServerHandle> handle = app.wyoming_handle().take();
  // No handle means nothing is running, or another stop already took it.
  if (!handle) return;
  service_log(app, LogLevel::Info, "Stopping Wyoming service...");
  handle->shutdown();
  // The listener is closed; a start from now on may bind the port again.
  app.state().with_lock([](AppState& state) { state.wyoming_status.running = false; });
}

}  // namespace ostrel::wyoming
