// The server's lifecycle through the headless host: statuses, tray items,
// notifications, events and log entries for start, stop and restart.
#include <thread>

#include <gtest/gtest.h>

#include "server/http2_client.h"
#include "server/server_helpers.h"

namespace ostrel::test {
namespace {

// Messages of the "Server" log entries in order, as "Level message".
std::vector<std::string> server_log(ServerHost& host, std::size_t from = 0) {
  // Only entries whose category is "Server" are kept, so log lines from other categories never
  // shift the positions the tests check. Each becomes "Level message", for example "Info Server
  // stopped".
  std::vector<std::string> texts;
  // Callers pass a mark taken just before the step under test, so each phase sees only the entries
  // its own calls produced.
  for (const auto& entry : host.log_entries(from)) {
    if (entry["category"] == "Server") {
      texts.push_back(entry["level"].get<std::string>() + " " +
                      entry["message"].get<std::string>());
    }
  }
  return texts;
}

// Keeps the host's output lines from position from that match, in the order they were written; the
// notification, status and tray helpers below all filter through it.
std::vector<json> lines_where(const ServerHost& host, std::size_t from,
                              const std::function<bool(const json&)>& match) {
  std::vector<json> found;
  for (const auto& line : host.lines(from)) {
    if (match(line)) found.push_back(line);
  }
  return found;
}

std::vector<std::string> notifications(const ServerHost& host, std::size_t from = 0) {
  std::vector<std::string> bodies;
  for (const auto& line :
       lines_where(host, from, [](const json& l) { return l.contains("notification"); })) {
    // Each notification in range has its title checked as it is collected, so a wrong title fails
    // the calling test even when the bodies match.
    EXPECT_EQ(line["notification"]["title"], "Ostrel");
    bodies.push_back(line["notification"]["body"]);
  }
  return bodies;
}

// Tests compare the whole sequence, such as {"Starting", "Running"}, so one extra or missing
// change of status fails them.
std::vector<std::string> statuses(const ServerHost& host, std::size_t from = 0) {
  std::vector<std::string> seen;
  for (const auto& line : lines_where(
           host, from, [](const json& l) { return ServerHost::is_event(l, "state-changed"); })) {
    seen.push_back(line["payload"]["server_status"]);
  }
  return seen;
}

// The enabled flags of the three server items in the tray menu. For example, tray_state(false,
// true, true) is a running server: Start greyed out, Stop and Restart usable.
json tray_state(bool start, bool stop, bool restart) {
  return {{"start_server", start}, {"stop_server", stop}, {"restart_server", restart}};
}

// Every tray update is kept, so a test sees the passing all-disabled state as well as the final
// one.
std::vector<json> tray_states(const ServerHost& host, std::size_t from = 0) {
  std::vector<json> states;
  for (const auto& line :
       lines_where(host, from, [](const json& l) { return l.contains("tray"); })) {
    states.push_back(line["tray"]);
  }
  return states;
}

// Clients that never finish their requests, over either protocol, cannot keep
// a stopping server from stopping: after a grace period their connections end.
TEST(ServerLifecycle, StopEndsConnectionsWhoseRequestsNeverFinish) {
  ServerHost host;
  const auto port = free_port();
  // The port has to be set before the start, since the server binds the port it finds when it
  // starts.
  host.set_port(port);
  std::size_t from = host.mark();
  host.call("start_server");
  host.wait_status("Running", from);

  Http2Client http2(port);
  // The body is left open (end of stream not sent) and has no closing brace, so this request can
  // never reach its handler.
  const auto id = http2.request("POST", "/generate", R"({"text":)", false);
  // Waiting until nothing is pending means the server already holds the partial body when the stop
  // comes.
  http2.pump_until([&] { return http2.streams[id].pending.empty(); });
  const int http1 = connect_loopback(port);
  ASSERT_GE(http1, 0);
  // Content-Length promises 100 bytes but far fewer are sent, so the server waits for the rest for
  // as long as the connection lasts.
  send_all(http1,
           "POST /generate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: 100\r\n\r\n{\"text\":");
  // The HTTP/1.1 request is in (HTTP/2 logs its request once the body is whole).
  host.wait_for(
      [](const json& line) {
        // Without this wait, the stop could come before the server had taken the HTTP/1.1 request
        // in, and the test would check nothing.
        return ServerHost::is_event(line, "log-entry") &&
               line["payload"]["details"] == "Request received";
      },
      from);

  from = host.mark();
  host.menu("stop_server");
  host.wait_status("Stopped", from);
  // The 10-second bound covers the grace period. The HTTP/2 client must see the server close the
  // connection and not just go quiet.
  EXPECT_TRUE(http2.pump_until([&] { return http2.server_closed; }, 10s));
  // An empty string means the HTTP/1.1 client got no response bytes at all before the close.
  EXPECT_EQ(receive_until_closed(http1, 10s), "");
  ::close(http1);
}

TEST(ServerLifecycle, StartServeAndStopWithEveryAnnouncement) {
  ServerHost host;
  const auto port = free_port();
  host.set_port(port);
  const std::string n = std::to_string(port);

  std::size_t from = host.mark();
  // The call answers at once with a null result. The outcome arrives only through the events
  // awaited next.
  EXPECT_TRUE(host.call("start_server")["ok"].is_null());
  host.wait_status("Running", from);
  // Served now: the warm-up failed (no usable interpreter), so health is degraded.
  const HttpReply health = curl({"http://127.0.0.1:" + n + "/"});
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"degraded","version":"0.1.0"})");
  EXPECT_EQ(host.call("get_server_status")["ok"], "Running");

  const auto log = server_log(host, from);
  // Exactly six Server entries for a degraded start. The ASSERT also keeps the indexing below in
  // range.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], "Debug Checking if port " + n + " is in use...");
  EXPECT_EQ(log[1], "Info Successfully bound to port " + n + " on all interfaces");
  EXPECT_EQ(log[2], "Info Starting server on port " + n + " (voice: default)");
  EXPECT_EQ(log[3], "Info Initializing TTS pipeline...");
  // The failure reason in the middle varies with the machine, so only the start and end of the
  // message are fixed.
  EXPECT_TRUE(log[4].starts_with("Warning TTS initialization failed: ")) << log[4];
  EXPECT_TRUE(log[4].ends_with(". Server will run in degraded mode.")) << log[4];
  EXPECT_EQ(log[5], "Info Server listening on http://0.0.0.0:" + n);
  EXPECT_EQ(statuses(host, from), (std::vector<std::string>{"Starting", "Running"}));
  // All three items are disabled while the server is starting, then Stop and Restart become usable
  // once it runs.
  EXPECT_EQ(tray_states(host, from),
            (std::vector<json>{tray_state(false, false, false), tray_state(false, true, true)}));
  // The notification follows the change to "Running".
  host.wait_notification("Server started on port " + n, from);
  EXPECT_EQ(notifications(host, from), std::vector<std::string>{"Server started on port " + n});

  from = host.mark();
  EXPECT_TRUE(host.call("stop_server")["ok"].is_null());
  host.wait_status("Stopped", from);
  EXPECT_EQ(server_log(host, from),
            (std::vector<std::string>{"Info Stopping server...", "Info Server stopped"}));
  EXPECT_EQ(statuses(host, from), (std::vector<std::string>{"Stopping", "Stopped"}));
  EXPECT_EQ(tray_states(host, from),
            (std::vector<json>{tray_state(false, false, false), tray_state(true, false, false)}));
  EXPECT_EQ(notifications(host, from), std::vector<std::string>{"Server stopped"});
  EXPECT_EQ(host.call("get_server_status")["ok"], "Stopped");
  // The port is free again.
  EXPECT_EQ(curl({"http://127.0.0.1:" + n + "/"}).status, -1);
}

TEST(ServerLifecycle, StartsWithTheConfiguredVoiceInTheStartMessage) {
  ServerHost host;
  const auto port = free_port();
  // The second argument sets the voice; it appears only in the third Server entry, the same
  // position as in the test above.
  host.set_port(port, "bf_emma");
  const std::size_t from = host.mark();
  host.call("start_server");
  host.wait_status("Running", from);
  EXPECT_EQ(server_log(host, from).at(2),
            "Info Starting server on port " + std::to_string(port) + " (voice: bf_emma)");
}

// Another program listening on either loopback address keeps the port busy.
TEST(ServerLifecycle, BusyPortIsReportedAndNothingStarts) {
  // One round with an IPv4 listener and one with an IPv6 listener. Each round uses a new host and
  // a new free port, so the rounds don't interfere.
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "listener on ::1 only" : "listener on 127.0.0.1");
    ServerHost host;
    const auto port = free_port();
    Listener other(ipv6, port);
    ASSERT_TRUE(other.ok());
    host.set_port(port);
    const std::string message = "Port " + std::to_string(port) + " is already in use";

    const std::size_t from = host.mark();
    // Even a failed start answers the call with null. The failure comes as a "server-error" event
    // whose payload is the message.
    EXPECT_TRUE(host.call("start_server")["ok"].is_null());
    const json error =
        host.wait_for([](const json& l) { return ServerHost::is_event(l, "server-error"); }, from);
    EXPECT_EQ(error["payload"], message);
    EXPECT_EQ(host.call("get_server_status")["ok"], "Stopped");
    // No status or tray changes: the port check fails before "Starting" is ever announced, as the
    // two log entries below show.
    EXPECT_TRUE(statuses(host, from).empty());
    EXPECT_TRUE(tray_states(host, from).empty());
    // The same message is shown to the user as a notification.
    EXPECT_EQ(notifications(host, from), std::vector<std::string>{message});
    EXPECT_EQ(server_log(host, from),
              (std::vector<std::string>{
                  "Debug Checking if port " + std::to_string(port) + " is in use...",
                  "Error " + message}));
  }
}

// Requests that do not fit the current status are refused with a warning only.
TEST(ServerLifecycle, RefusedRequestsLogAWarningAndChangeNothing) {
  // A three-second warm-up keeps the status at "Starting" long enough for the refused calls below
  // to land in it.
  ServerHost host(/*python_delay_seconds=*/3);
  const auto port = free_port();
  host.set_port(port);

  std::size_t from = host.mark();
  // Stopping a stopped server only logs a warning. No status event follows.
  host.call("stop_server");
  EXPECT_EQ(server_log(host, from),
            std::vector<std::string>{"Warning Server stop requested but already stopped/stopping"});
  EXPECT_TRUE(statuses(host, from).empty());

  from = host.mark();
  host.call("start_server");
  // The warm-up lasts a few seconds: the status is "Starting" meanwhile.
  host.wait_for(
      [](const json& l) {
        return ServerHost::is_event(l, "log-entry") &&
               l["payload"]["message"] == "Initializing TTS pipeline...";
      },
      from);
  EXPECT_EQ(host.call("get_server_status")["ok"], "Starting");
  from = host.mark();
  // Both calls come while starting. Start and restart are refused with different warnings, and
  // neither notifies the user.
  host.call("start_server");
  host.call("restart_server");
  EXPECT_EQ(
      server_log(host, from),
      (std::vector<std::string>{"Warning Server start requested but already running/starting",
                                "Warning Server restart requested but already in transition"}));
  EXPECT_TRUE(statuses(host, from).empty());
  EXPECT_TRUE(notifications(host, from).empty());

  // Waits for the warm-up to end before the refusal is checked again in the running state.
  host.wait_status("Running");
  from = host.mark();
  // A running server refuses a start with the same warning as a starting one.
  host.call("start_server");
  EXPECT_EQ(
      server_log(host, from),
      std::vector<std::string>{"Warning Server start requested but already running/starting"});
}

TEST(ServerLifecycle, StopDuringWarmUpStillAnnouncesRunningThenStops) {
  // The two-second warm-up makes sure the stop arrives while the server is still starting.
  ServerHost host(/*python_delay_seconds=*/2);
  const auto port = free_port();
  host.set_port(port);
  const std::size_t from = host.mark();
  host.call("start_server");
  host.call("stop_server");
  host.wait_status("Stopped", from);
  // The start notification comes only after the warm-up, which is after the status is already
  // "Stopped", so it is awaited on its own.
  host.wait_notification("Server started on port " + std::to_string(port), from);
  // "Running" is still announced once the warm-up ends, even though the stop had already moved the
  // status to "Stopping".
  EXPECT_EQ(statuses(host, from),
            (std::vector<std::string>{"Starting", "Stopping", "Running", "Stopped"}));
  EXPECT_EQ(notifications(host, from),
            (std::vector<std::string>{"Server stopped",
                                      "Server started on port " + std::to_string(port)}));
  const auto log = server_log(host, from);
  EXPECT_EQ(log.back(), "Info Server stopped");
  // A new start works once the old server has gone.
  const std::size_t again = host.mark();
  host.call("start_server");
  host.wait_status("Running", again);
}

TEST(ServerLifecycle, RestartWhileRunningStopsThenStartsAnew) {
  ServerHost host;
  const auto port = free_port();
  host.set_port(port);
  std::size_t from = host.mark();
  host.call("start_server");
  host.wait_status("Running", from);
  host.wait_notification("Server started on port " + std::to_string(port), from);

  from = host.mark();
  host.call("restart_server");
  host.wait_status("Running", from);
  // The restart's own start notification, awaited after the new "Running" because it may follow
  // it.
  host.wait_notification("Server started on port " + std::to_string(port), from);
  EXPECT_EQ(statuses(host, from),
            (std::vector<std::string>{"Stopping", "Stopped", "Starting", "Running"}));
  // Only the new start is announced; a restart shows no "Server stopped".
  EXPECT_EQ(notifications(host, from),
            std::vector<std::string>{"Server started on port " + std::to_string(port)});
  const auto log = server_log(host, from);
  // At least the three entries checked below must exist; what follows them depends on the warm-up.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "Info Restarting server...");
  EXPECT_EQ(log[1], "Info Server stopped");
  EXPECT_EQ(log[2], "Debug Checking if port " + std::to_string(port) + " is in use...");
  // The new server answers on /status as well as /.
  EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(port) + "/status"}).status, 200);
}

TEST(ServerLifecycle, RestartWhileStoppedIsAStart) {
  ServerHost host;
  const auto port = free_port();
  host.set_port(port);
  const std::size_t from = host.mark();
  host.call("restart_server");
  host.wait_status("Running", from);
  const auto log = server_log(host, from);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "Info Restarting server...");
  // A restart from stopped goes straight to the port check: there is no "Server stopped" entry,
  // because nothing was running.
  EXPECT_EQ(log[1], "Debug Checking if port " + std::to_string(port) + " is in use...");
  EXPECT_EQ(statuses(host, from), (std::vector<std::string>{"Starting", "Running"}));
}

// The state names where the server really listens, which a new port or the
// network switch change only from the next start; the switch is stored.
TEST(ServerLifecycle, TheStateTellsWhereTheServerListensAndTheSwitchWaitsForAStart) {
  ServerHost host;
  const auto port = free_port();
  const auto next_port = free_port();
  host.set_port(port);
  // Without stored settings, the network switch reads true, which means every interface.
  EXPECT_EQ(host.call("get_server_network")["ok"], true) << "every interface by default";
  std::size_t from = host.mark();
  host.call("start_server");
  host.wait_status("Running", from);
  // value() gives a null json when "listening" is absent, which is how a stopped server shows
  // below.
  const auto listening = [&] {
    return host.call("get_app_state")["ok"].value("listening", json());
  };
  EXPECT_EQ(listening(), (json{{"host", "0.0.0.0"}, {"port", port}}));

  // Setting the switch answers null. It is stored at once but acts only at the next start.
  ASSERT_EQ(host.call("set_server_network", {{"network", false}})["ok"], nullptr);
  host.set_port(next_port);
  EXPECT_EQ(listening(), (json{{"host", "0.0.0.0"}, {"port", port}})) << "until the next start";
  // The switch is saved under "desktop_server" in settings.json in the host's data directory.
  const json stored = json::parse(testing::read_text_file(host.data_dir() / "settings.json"));
  EXPECT_EQ(stored["desktop_server"], (json{{"network", false}}));

  from = host.mark();
  host.call("restart_server");
  host.wait_status("Running", from);
  EXPECT_EQ(listening(), (json{{"host", "127.0.0.1"}, {"port", next_port}}));
  from = host.mark();
  host.call("stop_server");
  host.wait_status("Stopped", from);
  EXPECT_EQ(listening(), json()) << "a stopped server holds no port";
  // A value that is not a boolean is refused with an error rather than stored.
  EXPECT_TRUE(host.call("set_server_network", {{"network", "no"}}).contains("error"));

  // Read at start-up; anything but a boolean keeps every interface.
  for (const auto& [file, network] : std::vector<std::pair<std::string, bool>>{
           {R"({"desktop_server": {"network": false}})", false},
           {R"({"desktop_server": {"network": "off"}})", true},
           {R"({"desktop_server": []})", true}}) {
    testing::TempDir home;
    fs::create_directories(home / "com.ostrel.tts");
    testing::write_text_file(home / "com.ostrel.tts" / "settings.json", file);
    // Each run starts a fresh host process whose data home holds only the written settings file,
    // so the switch comes from that file alone.
    testing::HostProcess started({.data_home = home.path()});
    EXPECT_EQ(started.call("get_server_network").ok, network) << file;
  }
}

// A request in progress keeps a stopped server's thread alive; when it ends
// after a newer server has started, the newer server keeps its status and is
// the one that Stop and Start act on.
TEST(ServerLifecycle, OldServerEndingLateLeavesTheNewerServerInCharge) {
  // Two ways for a newer server to start while the old one still has a request running.
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "restart" : "stop, then start while stopping");
    ServerHost host;
    const auto port = free_port();
    host.set_port(port);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/status";
    std::size_t from = host.mark();
    host.call("start_server");
    host.wait_status("Running", from);

    // A request whose body is still coming.
    const int fd = connect_loopback(port);
    // Content-Length 100 with only "{" sent keeps this request, and with it the old server's
    // thread, alive until the socket closes.
    send_all(fd,
             "POST /generate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
             "Content-Length: 100\r\n\r\n{");
    // Waits until the old server has logged the request, so it is really in progress when the stop
    // comes.
    host.wait_for(
        [](const json& l) {
          return ServerHost::is_event(l, "log-entry") &&
                 l["payload"]["message"] == "POST /generate";
        },
        from);

    from = host.mark();
    if (restart) {
      host.call("restart_server");
    } else {
      host.call("stop_server");
      // Start once the old listener is gone (its requests still run).
      for (int i = 0; i < 500; ++i) {
        const int probe = connect_loopback(port);
        if (probe < 0) break;
        ::close(probe);
        std::this_thread::sleep_for(10ms);
      }
      // The status stays "Stopping" while the old server's request is still running.
      EXPECT_EQ(host.call("get_server_status")["ok"], "Stopping");
      // A start is accepted while stopping, unlike while starting.
      host.call("start_server");
    }
    host.wait_status("Running", from);
    // Marked after the new "Running", so any status change caused by the old server's late end
    // would show up from here.
    const std::size_t running = host.mark();
    // The old server ends with its last request.
    ::close(fd);
    // The old server's final entry. It is searched from before the stop, since it may come at any
    // point after that.
    host.wait_for(
        [](const json& l) {
          return ServerHost::is_event(l, "log-entry") &&
                 l["payload"]["message"] == "Server stopped";
        },
        from);
    // The old server's ending changes no status: the newer server stays in charge.
    EXPECT_TRUE(statuses(host, running).empty());
    EXPECT_EQ(host.call("get_server_status")["ok"], "Running");
    EXPECT_EQ(curl({url}).status, 200);

    from = host.mark();
    // Stop and then Start must act on the newer server. The URL failing after the stop and
    // answering after the start shows that they do.
    host.call("stop_server");
    host.wait_status("Stopped", from);
    EXPECT_EQ(curl({url}).status, -1);
    from = host.mark();
    host.call("start_server");
    host.wait_status("Running", from);
    EXPECT_EQ(curl({url}).status, 200);
  }
}

TEST(ServerLifecycle, PrivilegedPortWithoutPrivilegeIsPermissionDenied) {
  // Root can bind any port, so the refusal can only be seen without root.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: every port can be bound";
  ServerHost host;
  host.set_port(1);
  const std::size_t from = host.mark();
  host.call("start_server");
  const json error =
      host.wait_for([](const json& l) { return ServerHost::is_event(l, "server-error"); }, from);
  // The bind error on port 1 is reported as a denied permission, not as a busy port.
  EXPECT_EQ(error["payload"], "Permission denied to bind to port 1");
}

}  // namespace
}  // namespace ostrel::test
