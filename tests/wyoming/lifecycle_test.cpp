// The Wyoming service in the application, through the headless host: its
// settings in the settings file, starting and stopping with the HTTP server,
// answering describe while the engine is still initialising, /status, a port
// already taken, network access without an Avahi daemon, and live changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/server_helpers.h"
#include "wyoming_client.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using testing::WyomingClient;

// Waits for a log entry whose message contains `text`, at index >= from.
json wait_log(ServerHost& host, const std::string& text, std::size_t from = 0) {
  return host.wait_for(
      [&](const json& line) {
        return ServerHost::is_event(line, "log-entry") &&
               line["payload"]["message"].get<std::string>().find(text) != std::string::npos;
      },
      from);
}

json wyoming_settings(bool enabled, std::uint16_t port, bool network) {
  return {{"settings", {{"enabled", enabled}, {"port", port}, {"network", network}}}};
}

TEST(WyomingLifecycle, StartsAndStopsWithTheServerAndAnswersWhileTheEngineStarts) {
  // The engine's start-up takes 8 s here and then fails: the server runs degraded.
  ServerHost host(8);
  const auto port = free_port();
  host.set_port(port);
  const auto wyoming_port = free_port();
  ASSERT_EQ(host.call("set_wyoming_settings", wyoming_settings(true, wyoming_port, false))["ok"],
            (json{{"running", false}, {"host", nullptr}, {"port", nullptr}, {"discovery", false}}))
      << "the status after applying them: stopped, with the server";
  const json stored = json::parse(testing::read_text_file(host.data_dir() / "settings.json"));
  EXPECT_EQ(stored["wyoming"],
            (json{{"enabled", true}, {"network", false}, {"port", wyoming_port}}));
  EXPECT_EQ(stored["app_settings"]["port"], port) << "the other settings are kept";
  EXPECT_EQ(host.call("get_wyoming_status")["ok"]["running"], false)
      << "off until the server starts";

  std::size_t from = host.mark();
  host.call("start_server");
  wait_log(host, "Wyoming service listening on tcp://127.0.0.1:" + std::to_string(wyoming_port),
           from);
  {
    // Home Assistant gives up on describe after about a second: it cannot
    // wait for the engine.
    WyomingClient client(wyoming_port);
    client.send("describe");
    auto info = client.read();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, "info");
    client.send("synthesize", {{"text", "Too early."}});
    auto error = client.read();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->type, "error");
    EXPECT_EQ(error->data["code"], "engine-not-ready");
  }
  host.wait_status("Running", from);
  const auto status = curl({"http://127.0.0.1:" + std::to_string(port) + "/status"});
  ASSERT_EQ(status.status, 200);
  const json body = json::parse(status.body);
  EXPECT_EQ(
      body["wyoming"],
      (json{
          {"running", true}, {"host", "127.0.0.1"}, {"port", wyoming_port}, {"discovery", false}}));
  EXPECT_EQ(body["status"], "degraded") << "the earlier fields stay";
  EXPECT_TRUE(body.contains("available_voices"));

  from = host.mark();
  host.call("stop_server");
  wait_log(host, "Wyoming service stopped", from);
  EXPECT_FALSE(WyomingClient(wyoming_port).connected());
  EXPECT_EQ(host.call("get_wyoming_status")["ok"]["running"], false);
  EXPECT_FALSE(
      host.wait_for([](const json& line) { return ServerHost::is_event(line, "wyoming-status"); },
                    from)
          .is_null());
}

TEST(WyomingLifecycle, APortInUseSparesTheServerAndSettingsApplyWhileItRuns) {
  ServerHost host;
  const auto port = free_port();
  host.set_port(port);
  const auto taken = free_port();
  Listener other(false, taken);
  ASSERT_TRUE(other.ok());
  host.call("set_wyoming_settings", wyoming_settings(true, taken, false));
  std::size_t from = host.mark();
  host.call("start_server");
  const std::string reason = "Port " + std::to_string(taken) + " is already in use";
  wait_log(host, "Wyoming service not started: " + reason, from);
  host.wait_status("Running", from);
  EXPECT_EQ(host.call("get_wyoming_status")["ok"]["error"], reason);

  // Saved again while the port is still taken: the reason comes back with the status.
  from = host.mark();
  const json failed = host.call("set_wyoming_settings", wyoming_settings(true, taken, false));
  EXPECT_EQ(failed["ok"], (json{{"running", false},
                                {"host", nullptr},
                                {"port", nullptr},
                                {"discovery", false},
                                {"error", reason}}));
  const json event = host.wait_for(
      [](const json& line) {
        return ServerHost::is_event(line, "wyoming-status") && line["payload"].contains("error");
      },
      from);
  EXPECT_EQ(event["payload"]["error"], reason);

  // Network access on a free port, applied at once. No Avahi daemon runs
  // here, so discovery is off and the service serves all the same.
  const auto open_port = free_port();
  from = host.mark();
  host.call("set_wyoming_settings", wyoming_settings(true, open_port, true));
  const json warning = wait_log(host, "mDNS discovery is off", from);
  EXPECT_EQ(warning["payload"]["level"], "Warning");
  wait_log(host, "Wyoming service listening on tcp://0.0.0.0:" + std::to_string(open_port), from);
  const json status = host.call("get_wyoming_status")["ok"];
  EXPECT_EQ(
      status,
      (json{{"running", true}, {"host", "0.0.0.0"}, {"port", open_port}, {"discovery", false}}))
      << "a start clears the earlier failure";
  WyomingClient client(open_port);
  client.send("describe");
  auto info = client.read();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, "info");

  // Switched off: it stops, and the server keeps running.
  from = host.mark();
  host.call("set_wyoming_settings", wyoming_settings(false, open_port, true));
  wait_log(host, "Wyoming service stopped", from);
  EXPECT_FALSE(WyomingClient(open_port).connected());
  EXPECT_EQ(host.call("get_server_status")["ok"], "Running");
}

TEST(WyomingLifecycle, SettingsAreCheckedAndOffByDefault) {
  ServerHost host;
  EXPECT_EQ(host.call("get_wyoming_settings")["ok"],
            (json{{"enabled", false}, {"port", 10200}, {"network", false}}));
  for (const json& bad : {json{{"enabled", "yes"}}, json{{"port", 0}}, json{{"port", 70000}},
                          json{{"network", 1}}, json("on")}) {
    const json reply = host.call("set_wyoming_settings", {{"settings", bad}});
    EXPECT_TRUE(reply.contains("error")) << bad;
  }
  // Neither service may take the other's port: the second start would fail on Ostrel itself.
  const std::uint16_t http_port = host.call("get_settings")["ok"]["port"];
  const json clash = host.call("set_wyoming_settings", wyoming_settings(true, http_port, false));
  EXPECT_THAT(clash["error"].get<std::string>(),
              HasSubstr("port " + std::to_string(http_port) + " is the server's port"));
  const json taken =
      host.call("set_settings",
                {{"settings", {{"default_voice", ""}, {"default_speed", 1.0}, {"port", 10200}}}});
  EXPECT_THAT(taken["error"].get<std::string>(),
              HasSubstr("`port`: port 10200 is the Home Assistant (Wyoming) port"));
  EXPECT_EQ(host.call("get_settings")["ok"]["port"], http_port) << "nothing changed";

  // Keys left out keep their defaults.
  host.call("set_wyoming_settings", {{"settings", {{"enabled", true}}}});
  EXPECT_EQ(host.call("get_wyoming_settings")["ok"],
            (json{{"enabled", true}, {"port", 10200}, {"network", false}}));

  // At start-up, from the file: keys left out keep their defaults, and an
  // unreadable object counts as absent without touching the other settings.
  const std::vector<std::pair<std::string, json>> files = {
      {R"({"wyoming": {"enabled": true, "port": 10300}})",
       {{"enabled", true}, {"port", 10300}, {"network", false}}},
      {R"({"wyoming": {"enabled": true, "port": "10300"}})",
       {{"enabled", false}, {"port", 10200}, {"network", false}}},
  };
  for (const auto& [file, expected] : files) {
    testing::TempDir home;
    fs::create_directories(home / "com.ostrel.tts");
    testing::write_text_file(home / "com.ostrel.tts" / "settings.json", file);
    testing::HostProcess started({.data_home = home.path()});
    EXPECT_EQ(started.call("get_wyoming_settings").ok, expected) << file;
  }
}

}  // namespace
}  // namespace ostrel::test
