// The headless host's protocol and lifecycle, driven through the real binary.
#include <gtest/gtest.h>

#include <tuple>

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

// A payload past the caps is answered with an error before it is parsed, copied
// or echoed (each of those recurses once per level), and the host keeps serving.
TEST(HeadlessHost, OversizedOrDeeplyNestedRequestsAreRefusedAndTheHostKeepsServing) {
  TempDir data;
  HostProcess host({.data_home = data.path()});
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  struct Case {
    std::string line;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":"get_settings","args":)" + deep + "}", "request is nested deeper than 64 levels"},
      {R"({"cmd":"get_settings","id":)" + deep + "}", "request is nested deeper than 64 levels"},
      {R"({"id":1,"cmd":"get_settings","args":{"pad":")" + std::string(17 << 20, 'x') + R"("}})",
       "request is larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    const std::size_t from = host.mark();
    host.send_raw(c.line);
    auto answer = host.wait_line(
        [](const nlohmann::json& line) { return line.contains("error") && line["id"].is_null(); },
        30s, from);
    ASSERT_TRUE(answer) << c.error;
    EXPECT_EQ(host.lines()[*answer]["error"], c.error);
  }
  HostReply settings = host.call("get_settings");
  EXPECT_TRUE(settings.ok) << settings.describe();
  EXPECT_EQ(host.finish(), 0);
}

// A kill between an atomic write's temporary file and its rename leaves the
// file behind; the next start removes such files once they are old enough
// that no running write can own them, and nothing else.
TEST(HeadlessHost, StartSweepsOnlyStaleTemporaryFilesOfInterruptedWrites) {
  TempDir data;
  const std::filesystem::path dir = data / "com.ostrel.tts";
  auto make = [](const std::filesystem::path& file, bool stale) {
    write_text_file(file, "partial");
    if (!stale) return;
    const std::filesystem::file_time_type old =
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    std::filesystem::last_write_time(file, old);
  };
  const std::vector<std::filesystem::path> swept = {
      dir / ".settings.json.4242-0.tmp",
      dir / "tts" / ".0b5c1f4e-2a4d-4e7b-9c2a-5d6e7f8a9b0c.wav.17-3.tmp",
      dir / "python-cache" / ".tmpAb3xY9",
  };
  const std::vector<std::filesystem::path> kept = {
      dir / ".settings.json.4243-0.tmp",  // fresh: a write may still be running
      dir / ".notes.tmp", dir / "settings.json.1-2.tmp", dir / ".settings.json.x-2.tmp",
      dir / ".tmpAb3xY9",  // the download pattern counts only in the Python cache
      dir / "python-cache" / ".tmpAb3xY9z", dir / "tts" / "clip.wav",
  };
  for (const auto& file : swept) make(file, true);
  for (const auto& file : kept) make(file, file != kept.front());
  std::filesystem::create_directories(dir / "tts" / ".dir.json.1-1.tmp");

  HostProcess host({.data_home = data.path()});
  ASSERT_TRUE(host.call("get_settings").ok);
  EXPECT_EQ(host.finish(), 0);
  for (const auto& file : swept) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "tts" / ".dir.json.1-1.tmp"));
  EXPECT_NE(host.stderr_text().find("Removed 1 stale temporary file(s) from "), std::string::npos);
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

  // Refused before the platform: a missing key (each command reads its own),
  // and a NUL, before which the system would see a shorter name.
  const std::vector<std::tuple<const char*, nlohmann::json, const char*>> refused = {
      {"plugin:opener|open_url", {{"path", "/tmp"}}, "`url`"},
      {"plugin:opener|open_path", {{"path", std::string("/tmp\0/elsewhere", 15)}},
       "contains a NUL character"},
  };
  const std::size_t before_refused = host.mark();
  for (const auto& [command, args, expected] : refused) {
    HostReply reply = host.call(command, args);
    ASSERT_TRUE(reply.error) << reply.describe();
    EXPECT_NE(reply.error->find(expected), std::string::npos) << *reply.error;
  }
  EXPECT_TRUE(host.records("open", before_refused).empty());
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
