/*
 * Checks how server options are parsed from the command line and from the settings file's JSON,
 * how the two are merged, and which host strings count as loopback. Command-line cases run through
 * one table: accepted lines must produce the Run action, refused ones an error that starts with
 * the expected text and holds no newline. Further checks read single values back out of the parsed
 * options.
 */
#include "server_main/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::server_main {
namespace {

// Only a prefix of error is compared, so a row may give the whole message or just its start.
struct LineCase {
  std::vector<std::string> args;
  std::string error;  // empty: accepted
};

TEST(ServerOptions, CommandLineAcceptsEachOptionAndRefusesBadValuesWithOneLine) {
  // --port accepts 0 to 65535, but --wyoming refuses 0 with a range starting at 1 while 70000 gets
  // the 0 to 65535 wording; speeds must fall in 0.25 to 4, so the tiny positive 1e-45 and nan fail
  // too. Values are taken both as --name value and as --name=value.
  const std::vector<LineCase> cases = {
      {{}, ""},
      {{"--host", "0.0.0.0", "--port=8080", "--voice", "af_heart", "--speed", "1.25"}, ""},
      {{"--data-dir=/srv/ostrel", "--api-key-file", "/etc/key"}, ""},
      {{"--port", "0"}, ""},
      {{"--port", "65536"}, "--port: expected a port number from 0 to 65535, got \"65536\""},
      {{"--port", "80x"}, "--port: expected a port number"},
      {{"--port", "-1"}, "--port: expected a port number"},
      {{"--port"}, "--port: missing value"},
      {{"--host", "localhost"}, "--host: expected an IPv4 address"},
      {{"--host", "::1"}, "--host: expected an IPv4 address"},
      {{"--speed", "0"}, "--speed: expected a number from 0.25 to 4"},
      {{"--speed", "1e-45"}, "--speed: expected a number from 0.25 to 4"},
      {{"--speed", "0.2"}, "--speed: expected a number from 0.25 to 4"},
      {{"--speed", "4.5"}, "--speed: expected a number from 0.25 to 4"},
      {{"--speed", "nan"}, "--speed: expected a number from 0.25 to 4"},
      {{"--voice="}, "--voice: expected a value"},
      {{"--wyoming"}, ""},
      {{"--wyoming=10300"}, ""},
      {{"--wyoming=0"}, "--wyoming: expected a port number from 1 to 65535"},
      {{"--wyoming=70000"}, "--wyoming: expected a port number from 0 to 65535"},
      {{"--wyoming="}, "--wyoming: expected a port number"},
      {{"--colour"}, "unknown option --colour"},
      {{"serve"}, "unexpected argument \"serve\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto parsed = parse_command_line(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->action, Action::Run);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_TRUE(parsed.error().starts_with(c.error)) << parsed.error();
      // A refusal must fit on one line, matching the single stderr line the server prints before
      // exiting with status 2.
      EXPECT_EQ(parsed.error().find('\n'), std::string::npos);
    }
  }

  auto full = parse_command_line(std::vector<std::string>{
      "--host", "0.0.0.0", "--port=8080", "--voice", "af_heart", "--speed", "1.25"});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->options.host, "0.0.0.0");
  EXPECT_EQ(full->options.port, 8080);
  EXPECT_EQ(full->options.voice, "af_heart");
  EXPECT_EQ(full->options.speed, 1.25f);
  // Options not given stay empty rather than taking a default.
  EXPECT_FALSE(full->options.data_dir);
  EXPECT_FALSE(full->options.wyoming);

  auto wyoming = parse_command_line(std::vector<std::string>{"--wyoming=10300"});
  ASSERT_TRUE(wyoming);
  EXPECT_EQ(wyoming->options.wyoming, true);
  EXPECT_EQ(wyoming->options.wyoming_port, 10300);
  // A bare --wyoming turns the service on but leaves wyoming_port empty, unlike --wyoming=10300
  // above.
  auto settings_port = parse_command_line(std::vector<std::string>{"--wyoming"});
  ASSERT_TRUE(settings_port);
  EXPECT_EQ(settings_port->options.wyoming, true);
  EXPECT_FALSE(settings_port->options.wyoming_port);
}

// --help wins over a later unknown option and --version over a later bad port value, so neither
// line reports an error.
TEST(ServerOptions, HelpAndVersionWinOverAnythingAfterThem) {
  auto help = parse_command_line(std::vector<std::string>{"--port", "1", "--help", "--bogus"});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->action, Action::Help);
  auto version = parse_command_line(std::vector<std::string>{"--version", "--port", "x"});
  ASSERT_TRUE(version);
  EXPECT_EQ(version->action, Action::Version);
}

// The server section supplies host and api_key_file and its other keys are ignored; the port under
// app_settings is not taken. merged then keeps the file's key file but lets the command-line host
// replace the file's.
TEST(ServerOptions, SettingsFileGivesHostAndKeyFileAndTheCommandLineWins) {
  const auto file = nlohmann::json::parse(R"({"app_settings": {"port": 4000},
      "server": {"host": "0.0.0.0", "api_key_file": "/etc/ostrel/key", "other": 1}})");
  auto from_file = options_from_settings(file);
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_EQ(from_file->host, "0.0.0.0");
  EXPECT_EQ(from_file->api_key_file, "/etc/ostrel/key");
  EXPECT_FALSE(
      from_file->port);  // the port is the window's own setting, read by the settings store

  auto line = parse_command_line(std::vector<std::string>{"--host", "127.0.0.1"});
  ASSERT_TRUE(line);
  const ServerOptions options = merged(*from_file, line->options);
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.api_key_file, "/etc/ostrel/key");

  EXPECT_TRUE(options_from_settings(nlohmann::json::parse(R"({"app_settings": {}})")));
  // Each is refused: server not an object, a non-string host, a host that is not IPv4, and an
  // empty key file path, all with the settings.json prefix.
  for (const char* bad : {R"({"server": []})", R"({"server": {"host": 1}})",
                          R"({"server": {"host": "x"}})", R"({"server": {"api_key_file": ""}})"}) {
    auto refused = options_from_settings(nlohmann::json::parse(bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with("settings.json: ")) << refused.error();
  }
}

TEST(ServerOptions, OnlyTheLoopbackNetworkCountsAsLocal) {
  for (const char* host : {"127.0.0.1", "127.0.0.2", "127.255.255.254"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"0.0.0.0", "192.168.1.10", "128.0.0.1", "126.0.0.1", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

}  // namespace
}  // namespace ostrel::server_main
