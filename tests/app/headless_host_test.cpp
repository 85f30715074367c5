// The headless host's protocol and lifecycle, driven through the real binary.
#include <gtest/gtest.h>

#include "support/host_process_helpers.h"

namespace ostrel::testing {
namespace {

std::vector<std::string> log_messages(const std::vector<nlohmann::json>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.value("message", ""));
  return out;
}

TEST(HeadlessHost, FirstStartLogsStartupThenDefaultsAndEnablesOnlyStartServer) {
  TempDir data;
  HostProcess host({.data_home = data.path()});

  // The answer to a request comes after everything the set-up hook emitted.
  HostReply state = host.call("get_app_state");
  ASSERT_TRUE(state.ok) << state.describe();
  EXPECT_EQ(state.text,
            R"({"id":1,"ok":{"settings":{"default_voice":"","default_speed":1.0,"port":3000,)"
            R"("delete_files_on_remove":true},"server_status":"Stopped"}})");

  EXPECT_EQ(log_messages(host.events("log-entry")),
            (std::vector<std::string>{"Application started",
                                      "No saved settings found, using defaults"}));
  const auto tray = host.records("tray");
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0], (nlohmann::json{
                         {"start_server", true}, {"stop_server", false}, {"restart_server", false}}));

  // Console lines go to standard error, never into the protocol.
  EXPECT_TRUE(host.wait_stderr("] [Info] [System] Application started\n"));
  for (const auto& line : host.lines()) EXPECT_FALSE(line.contains("unparsed"));

  EXPECT_EQ(host.finish(), 0);
  const std::string log = read_text_file(data / "com.ostrel.tts/logs/ostrel.log");
  EXPECT_NE(log.find("\"message\":\"Application started\""), std::string::npos) << log;
  EXPECT_NE(log.rfind("\"message\":\"Application closing\""), std::string::npos) << log;
  EXPECT_NE(host.stderr_text().find("Application closing"), std::string::npos);
}

TEST(HeadlessHost, BadRequestsAreAnsweredAndChangeNothing) {
  TempDir data;
  HostProcess host({.data_home = data.path()});

  const int unknown = host.send_command("get_setting");
  HostReply reply = host.wait_reply(unknown);
  ASSERT_TRUE(reply.error) << reply.describe();
  EXPECT_NE(reply.error->find("get_setting"), std::string::npos) << *reply.error;

  // Names match exactly: no case folding, no trimming.
  for (const char* name : {"Get_Settings", "get_settings ", ""}) {
    HostReply wrong = host.call(name);
    EXPECT_TRUE(wrong.error) << name << ": " << wrong.describe();
  }

  host.send_raw("this is not json");
  auto answer = host.wait_line([](const nlohmann::json& line) {
    return line.contains("error") && line["id"].is_null();
  });
  EXPECT_TRUE(answer);
  host.send_raw(R"({"id": 77})");
  EXPECT_TRUE(host.wait_reply(77).error);

  // Extra keys in the arguments are ignored.
  HostReply settings = host.call("get_settings", {{"unused", 1}, {"port", "x"}});
  ASSERT_TRUE(settings.ok) << settings.describe();
  EXPECT_EQ((*settings.ok)["port"], 3000);

  EXPECT_EQ(host.finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(data / "com.ostrel.tts/settings.json"));
}

TEST(HeadlessHost, ByteResultsAreArraysOfIntegers) {
  TempDir data;
  write_text_file(data / "clip.bin", std::string("\x00\xff\n\r", 4));
  HostProcess host({.data_home = data.path()});
  const int id = host.send_command("read_tts_file", {{"filePath", (data / "clip.bin").string()}});
  HostReply reply = host.wait_reply(id);
  EXPECT_EQ(reply.text, R"({"id":1,"ok":[0,255,10,13]})");

  // Argument keys are lower camel case; the snake-case name is a missing argument.
  HostReply wrong_key = host.call("read_tts_file", {{"file_path", (data / "clip.bin").string()}});
  ASSERT_TRUE(wrong_key.error) << wrong_key.describe();
  EXPECT_NE(wrong_key.error->find("filePath"), std::string::npos) << *wrong_key.error;
  EXPECT_EQ(host.finish(), 0);
}

TEST(HeadlessHost, MenuRequestsReachTheTrayHandler) {
  TempDir data;
  HostProcess host({.data_home = data.path()});
  ASSERT_TRUE(host.call("get_settings").ok);
  const std::size_t mark = host.mark();
  HostReply chosen = host.choose_menu("logs");
  ASSERT_TRUE(chosen.ok) << chosen.describe();
  EXPECT_EQ(host.events("navigate", mark), std::vector<nlohmann::json>{"logs"});
  EXPECT_EQ(host.records("window", mark).size(), 1u);

  // An id the menu does not have does nothing.
  const std::size_t before_unknown = host.mark();
  EXPECT_TRUE(host.choose_menu("no_such_item").ok);
  EXPECT_EQ(host.lines().size(), before_unknown + 1);
  EXPECT_EQ(host.finish(), 0);
}

TEST(HeadlessHost, OpenerCommandsGoThroughThePlatform) {
  TempDir data;
  HostProcess host({.data_home = data.path()});
  const std::size_t mark = host.mark();
  HostReply path = host.call("plugin:opener|open_path", {{"path", "/tmp/a folder"}});
  ASSERT_TRUE(path.ok) << path.describe();
  EXPECT_TRUE(path.ok->is_null());
  HostReply url = host.call("plugin:opener|open_url", {{"url", "https://example.org/"}});
  ASSERT_TRUE(url.ok) << url.describe();
  EXPECT_EQ(host.records("open", mark),
            (std::vector<nlohmann::json>{{{"path", "/tmp/a folder"}}, {{"url", "https://example.org/"}}}));

  // Each command reads its own key; nothing reaches the platform without it.
  const std::size_t before_missing = host.mark();
  HostReply missing = host.call("plugin:opener|open_url", {{"path", "/tmp"}});
  ASSERT_TRUE(missing.error) << missing.describe();
  EXPECT_NE(missing.error->find("`url`"), std::string::npos) << *missing.error;
  EXPECT_TRUE(host.records("open", before_missing).empty());
  EXPECT_EQ(host.finish(), 0);
}

TEST(HeadlessHost, EndOfInputLogsClosingAsTheLastEntryAndExitsZero) {
  TempDir data;
  HostProcess host({.data_home = data.path()});
  ASSERT_TRUE(host.call("get_settings").ok);
  const std::size_t before = host.mark();
  EXPECT_EQ(host.finish(), 0);
  const auto entries = host.events("log-entry", before);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["message"], "Application closing");
  EXPECT_EQ(entries[0]["level"], "Info");
  EXPECT_EQ(entries[0]["category"], "System");
}

}  // namespace
}  // namespace ostrel::testing
