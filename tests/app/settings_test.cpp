// Settings through the real headless host: the store file "settings.json", the
// reading rules at start-up, set_settings and its "state-changed" event.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <regex>

#include "support/host_process_helpers.h"

namespace ostrel::testing {
namespace {

// What get_settings answers when no store was read. It is the expected value for every store the
// reading rules reject, and it stands in for an unchanged in-memory state. Only
// "delete_files_on_remove" may be absent from a stored object: it then reads as true, while each
// of the other three keys is required.
const nlohmann::json kDefaults = {{"default_voice", ""},
                                  {"default_speed", 1.0},
                                  {"port", 3000},
                                  {"delete_files_on_remove", true}};

// The host keeps its store in the "com.ostrel.tts" folder under the data home. The first test
// shows that the same folder also gets "logs" and "settings.json.lock".
std::filesystem::path settings_file(const TempDir& data) {
  return data / "com.ostrel.tts" / "settings.json";
}

// Starts a host over `data`, returns what get_settings answers and the log
// messages of the start-up, and ends the host.
struct StartOutcome {
  // Stays JSON null when get_settings fails, so a later comparison fails instead of reading a
  // missing reply.
  nlohmann::json settings;
  // Messages of the "log-entry" events in arrival order. Callers expect [0] to be "Application
  // started" and [1] to tell whether the store was loaded.
  std::vector<std::string> messages;
};
// Uses EXPECT rather than ASSERT because a gtest fatal assertion can only return from a void
// function. Each check failure is recorded and the host is still finished.
StartOutcome start_and_read_settings(const TempDir& data) {
  HostProcess host({.data_home = data.path()});
  HostReply reply = host.call("get_settings");
  StartOutcome outcome;
  EXPECT_TRUE(reply.ok) << reply.describe();
  if (reply.ok) outcome.settings = *reply.ok;
  // Collected after get_settings has answered. The start-up's log entries are expected to be among
  // the events by then.
  for (const auto& entry : host.events("log-entry")) outcome.messages.push_back(entry["message"]);
  EXPECT_EQ(host.finish(), 0);
  return outcome;
}

// One store is taken through a full cycle: read it, rewrite it with set_settings, check the file
// bytes and the folder, then read it again in a new host.
TEST(Settings, SetSettingsRewritesTheStoreKeepingOtherKeysAndReadsBackAfterRestart) {
  TempDir data;
  // The store has foreign top-level keys, including a nested one, and an unknown "extra" inside
  // app_settings. "extra" is ignored on reading and gone after the rewrite, while the foreign keys
  // survive. "delete_files_on_remove" is absent here, so it reads as true.
  write_text_file(settings_file(data), R"({"zeta": "kept", "other": {"b": 1, "a": [1, 2]},
    "app_settings": {"default_voice": "bf_emma", "default_speed": 0.5, "port": 4000,
                     "extra": "dropped"}})");
  {
    HostProcess host({.data_home = data.path()});
    HostReply before = host.call("get_settings");
    ASSERT_TRUE(before.ok) << before.describe();
    EXPECT_EQ(*before.ok, (nlohmann::json{{"default_voice", "bf_emma"},
                                          {"default_speed", 0.5},
                                          {"port", 4000},
                                          {"delete_files_on_remove", true}}));

    // An index into the host's recorded output lines. wait_event, records and the raw_lines slice
    // below then only see what follows this point, not what start-up or the first call produced.
    const std::size_t mark = host.mark();
    HostReply set = host.call("set_settings", {{"settings",
                                                {{"default_voice", "af_heart"},
                                                 {"default_speed", 1.1},
                                                 {"port", 8080},
                                                 {"delete_files_on_remove", false}}}});
    ASSERT_TRUE(set.ok) << set.describe();
    // A successful set_settings answers with a null "ok", not with the new settings.
    EXPECT_TRUE(set.ok->is_null());

    // The event carries the whole state; the UI sees the float as written.
    auto changed = host.wait_event("state-changed", 5s, mark);
    ASSERT_TRUE(changed);
    // The event is matched as exact text, not as parsed JSON. That also pins the key order and
    // shows that 1.1 is printed as 1.1, not in its widened form.
    const auto raw = host.raw_lines();
    const std::string expected_event =
        R"({"event":"state-changed","payload":{"settings":{"default_voice":"af_heart",)"
        R"("default_speed":1.1,"port":8080,"delete_files_on_remove":false},)"
        R"("server_status":"Stopped"}})";
    // The search starts at mark, so an identical line from before set_settings cannot satisfy it.
    // The cast is there because iterator arithmetic takes a signed distance.
    EXPECT_NE(std::find(raw.begin() + static_cast<long>(mark), raw.end(), expected_event),
              raw.end());
    // The tray's server items are set again.
    EXPECT_EQ(host.records("tray", mark).size(), 1u);

    // This is the host's third call: get_settings is 1, set_settings is 2, this is 3, hence
    // "id":3. Here keys keep the settings' own order, unlike the alphabetical file below.
    HostReply after = host.call("get_settings");
    EXPECT_EQ(after.text,
              R"({"id":3,"ok":{"default_voice":"af_heart","default_speed":1.1,"port":8080,)"
              R"("delete_files_on_remove":false}})");
    EXPECT_EQ(host.finish(), 0);
  }

  // Alphabetical keys at every level, two-space indentation, the speed widened
  // to 64 bits, the other top-level keys kept and the unknown settings key gone.
  EXPECT_EQ(read_text_file(settings_file(data)), R"({
  "app_settings": {
    "default_speed": 1.100000023841858,
    "default_voice": "af_heart",
    "delete_files_on_remove": false,
    "port": 8080
  },
  "other": {
    "a": [
      1,
      2
    ],
    "b": 1
  },
  "zeta": "kept"
})");
  // Nothing but the store and the lock file beside it is left in the directory.
  std::vector<std::string> names;
  // A temporary file left by the rewrite would show up in this listing, next to the "logs" entry
  // that the log writer creates.
  for (const auto& entry : std::filesystem::directory_iterator(data / "com.ostrel.tts")) {
    names.push_back(entry.path().filename().string());
  }
  // The order of directory_iterator is unspecified, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"logs", "settings.json", "settings.json.lock"}));

  // The stored 1.100000023841858 narrows back to the float nearest 1.1, and dump prints that float
  // as "1.1".
  const StartOutcome restarted = start_and_read_settings(data);
  EXPECT_EQ(restarted.settings["default_speed"].dump(), "1.1");
  EXPECT_EQ(restarted.settings["port"], 8080);
  EXPECT_EQ(restarted.messages[1], "Settings loaded from store");
}

// Each case starts a fresh host over a fresh folder. The stored settings are either taken whole or
// dropped whole in favour of kDefaults; no partial merge happens.
TEST(Settings, StartUpReadsTheStoreByTheReadingRules) {
  struct Case {
    const char* name;
    std::optional<std::string> file;       // nullopt: no file at all
    std::optional<nlohmann::json> loaded;  // nullopt: the defaults stay
  };
  // Builds the expected settings from the values in "full", patched by merge_patch. For example,
  // with({{"delete_files_on_remove", true}}) yields am_adam, 1.5, 5000, true.
  auto with = [](nlohmann::json patch) {
    nlohmann::json out = {{"default_voice", "am_adam"},
                          {"default_speed", 1.5},
                          {"port", 5000},
                          {"delete_files_on_remove", false}};
    out.merge_patch(patch);
    return out;
  };
  // Wraps a settings text as the app_settings member of a top-level object.
  auto store = [](const std::string& settings) { return R"({"app_settings": )" + settings + "}"; };
  // The closing brace is left off on purpose, so a case can append more members before adding it:
  // full + "}" is the complete object.
  const std::string full =
      R"({"default_voice": "am_adam", "default_speed": 1.5, "port": 5000, "delete_files_on_remove": false)";
  // The accepted cases show the rules: port is a whole number in 0..65535, an integer speed reads
  // as 2.0, and extra keys are ignored. A leading byte-order mark, null, a wrong type or a missing
  // required key all fall back to the defaults.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt},
      {"empty file", "", std::nullopt},
      {"not JSON", "{\"app_settings\": {", std::nullopt},
      {"a JSON array", "[1, 2]", std::nullopt},
      {"no app_settings", R"({"other": 1})", std::nullopt},
      {"app_settings not an object", store("\"x\""), std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF" + store(full + "}"), std::nullopt},
      {"complete", store(full + "}"), with(nlohmann::json::object())},
      {"extra key ignored", store(full + R"(, "theme": "dark"})"), with(nlohmann::json::object())},
      {"delete_files_on_remove absent",
       store(R"({"default_voice": "am_adam", "default_speed": 1.5, "port": 5000})"),
       with({{"delete_files_on_remove", true}})},
      {"integer speed", store(R"({"default_voice": "", "default_speed": 2, "port": 1})"),
       nlohmann::json{{"default_voice", ""},
                      {"default_speed", 2.0},
                      {"port", 1},
                      {"delete_files_on_remove", true}}},
      {"port 0", store(R"({"default_voice": "", "default_speed": 1, "port": 0})"),
       nlohmann::json{{"default_voice", ""},
                      {"default_speed", 1.0},
                      {"port", 0},
                      {"delete_files_on_remove", true}}},
      {"port 65535", store(R"({"default_voice": "", "default_speed": 1, "port": 65535})"),
       nlohmann::json{{"default_voice", ""},
                      {"default_speed", 1.0},
                      {"port", 65535},
                      {"delete_files_on_remove", true}}},
      {"port missing", store(R"({"default_voice": "am_adam", "default_speed": 1.5})"),
       std::nullopt},
      {"voice missing", store(R"({"default_speed": 1.5, "port": 5000})"), std::nullopt},
      {"speed missing", store(R"({"default_voice": "am_adam", "port": 5000})"), std::nullopt},
      {"port 65536", store(R"({"default_voice": "", "default_speed": 1, "port": 65536})"),
       std::nullopt},
      {"port negative", store(R"({"default_voice": "", "default_speed": 1, "port": -1})"),
       std::nullopt},
      {"port fraction", store(R"({"default_voice": "", "default_speed": 1, "port": 3000.5})"),
       std::nullopt},
      {"port as text", store(R"({"default_voice": "", "default_speed": 1, "port": "3000"})"),
       std::nullopt},
      {"speed as text", store(R"({"default_voice": "", "default_speed": "fast", "port": 1})"),
       std::nullopt},
      {"voice a number", store(R"({"default_voice": 5, "default_speed": 1, "port": 1})"),
       std::nullopt},
      {"voice null", store(R"({"default_voice": null, "default_speed": 1, "port": 1})"),
       std::nullopt},
      {"delete flag as text",
       store(
           R"({"default_voice": "", "default_speed": 1, "port": 1, "delete_files_on_remove": "yes"})"),
       std::nullopt},
      {"delete flag null",
       store(
           R"({"default_voice": "", "default_speed": 1, "port": 1, "delete_files_on_remove": null})"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Labels any failure inside this iteration with the case name.
    SCOPED_TRACE(c.name);
    TempDir data;
    if (c.file) write_text_file(settings_file(data), *c.file);
    const StartOutcome outcome = start_and_read_settings(data);
    // value_or turns "nullopt: the defaults stay" into the concrete expectation kDefaults.
    EXPECT_EQ(outcome.settings, c.loaded.value_or(kDefaults));
    // ASSERT protects the two indexings below. Inside this loop a failure ends the whole test, not
    // just the case.
    ASSERT_GE(outcome.messages.size(), 2u);
    EXPECT_EQ(outcome.messages[0], "Application started");
    EXPECT_EQ(outcome.messages[1],
              c.loaded ? "Settings loaded from store" : "No saved settings found, using defaults");
    // Loading never writes the store.
    if (c.file) {
      EXPECT_EQ(read_text_file(settings_file(data)), *c.file);
    }
  }
}

// Twelve malformed set_settings arguments are sent. Each one must fail, and none may alter memory,
// events, the tray or the disk.
TEST(Settings, UnreadableArgumentFailsNamingKeyAndCommandAndChangesNothing) {
  TempDir data;
  HostProcess host({.data_home = data.path()});
  // "delete_files_on_remove" is left out, so the only faults in the patched cases are the ones the
  // patches add.
  const nlohmann::json good = {{"default_voice", ""}, {"default_speed", 1}, {"port", 3000}};
  // merge_patch deletes a member whose patch value is null. That is how {"port", nullptr} produces
  // the "port missing" case.
  auto patched = [&](nlohmann::json patch) {
    nlohmann::json out = good;
    out.merge_patch(patch);
    return nlohmann::json{{"settings", out}};
  };
  // Waits for one answer first, so the mark below follows start-up and only the set_settings calls
  // are counted after it.
  ASSERT_TRUE(host.call("get_settings").ok);  // start-up is over
  const std::vector<std::pair<const char*, nlohmann::json>> cases = {
      {"no arguments", nlohmann::json::object()},
      {"snake-case sibling key", {{"Settings", good}}},
      {"settings null", {{"settings", nullptr}}},
      {"settings a string", {{"settings", "x"}}},
      {"port above 65535", patched({{"port", 65536}})},
      {"port far above 65535", patched({{"port", 4294967296}})},
      {"port negative", patched({{"port", -1}})},
      {"speed not numeric", patched({{"default_speed", "fast"}})},
      {"speed beyond the float range", patched({{"default_speed", 1e39}})},
      {"speed below the float range", patched({{"default_speed", -1e39}})},
      {"port missing", patched({{"port", nullptr}})},
      {"voice not text", patched({{"default_voice", false}})},
  };
  const std::size_t mark = host.mark();
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name);
    HostReply reply = host.call("set_settings", args);
    ASSERT_TRUE(reply.error) << reply.describe();
    EXPECT_NE(reply.error->find("settings"), std::string::npos) << *reply.error;
    EXPECT_NE(reply.error->find("set_settings"), std::string::npos) << *reply.error;
  }
  HostReply settings = host.call("get_settings");
  // No store existed, so the unchanged state is exactly kDefaults.
  EXPECT_EQ(settings.ok, kDefaults);
  EXPECT_TRUE(host.events("state-changed", mark).empty());
  EXPECT_TRUE(host.records("tray", mark).empty());
  EXPECT_EQ(host.finish(), 0);
  // Neither the failed calls nor a start-up without a store create the file.
  EXPECT_FALSE(std::filesystem::exists(settings_file(data)));
}

// A store kept elsewhere (a dotfiles folder, say) and linked in stays linked:
// the new content goes to the link's target.
TEST(Settings, ASymlinkedStoreIsWrittenThroughToItsTarget) {
  TempDir data;
  TempDir elsewhere;
  // The real file, reached through two links: settings.json → current.json → this target.
  const auto target = elsewhere / "settings.json";
  write_text_file(target, R"({"zeta": "kept", "app_settings": {"default_voice": "bf_emma",
                               "default_speed": 0.5, "port": 4000}})");
  // The link is placed in the host's folder, so that folder must exist before the host starts.
  std::filesystem::create_directories(settings_file(data).parent_path());
  // A relative link through a second link, as link farms make them.
  std::filesystem::create_symlink(target, elsewhere / "current.json");
  // A path relative to the folder holding settings.json, so the first link resolves only through
  // its own location.
  const auto link_text =
      std::filesystem::relative(elsewhere / "current.json", settings_file(data).parent_path());
  std::filesystem::create_symlink(link_text, settings_file(data));
  {
    HostProcess host({.data_home = data.path()});
    HostReply set = host.call(
        "set_settings",
        {{"settings", {{"default_voice", "af_heart"}, {"default_speed", 1.5}, {"port", 8080}}}});
    ASSERT_TRUE(set.ok) << set.describe();
    EXPECT_EQ(host.finish(), 0);
  }
  // After the save, both links must still be links with the same text. Replacing the path itself
  // with a new file would turn it into a regular file.
  ASSERT_TRUE(std::filesystem::is_symlink(settings_file(data)));
  EXPECT_EQ(std::filesystem::read_symlink(settings_file(data)), link_text);
  ASSERT_TRUE(std::filesystem::is_symlink(elsewhere / "current.json"));
  const auto stored = nlohmann::json::parse(read_text_file(target));
  EXPECT_EQ(stored["zeta"], "kept");
  EXPECT_EQ(stored["app_settings"]["default_voice"], "af_heart");
  EXPECT_EQ(stored["app_settings"]["port"], 8080);
  // No temporary file is left beside the link or the target.
  for (const auto& dir : {settings_file(data).parent_path(), elsewhere.path()}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
  }
}

TEST(Settings, EverySetSettingsEmitsStateChangedEvenWithoutChange) {
  TempDir data;
  HostProcess host({.data_home = data.path()});
  // kDefaults is also the state a host without a store starts with, so neither call changes
  // anything.
  const nlohmann::json args = {{"settings", kDefaults}};
  const std::size_t mark = host.mark();
  ASSERT_TRUE(host.call("set_settings", args).ok);
  ASSERT_TRUE(host.call("set_settings", args).ok);
  const auto events = host.events("state-changed", mark);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], events[1]);
  // The payload is the whole state: the settings plus "server_status", which reads "Stopped" here.
  EXPECT_EQ(events[0], (nlohmann::json{{"settings", kDefaults}, {"server_status", "Stopped"}}));
  EXPECT_EQ(host.finish(), 0);
}

// The save fails, but set_settings still answers null. The new values live in memory until the
// host ends, and the next start falls back to defaults.
TEST(Settings, UnwritableStoreKeepsTheNewValuesInMemoryOnly) {
  TempDir data;
  // A directory where the file should be: the store can be neither read nor replaced.
  std::filesystem::create_directories(settings_file(data) / "inside");
  {
    HostProcess host({.data_home = data.path()});
    nlohmann::json wanted = kDefaults;
    wanted["port"] = 9000;
    const std::size_t mark = host.mark();
    HostReply set = host.call("set_settings", {{"settings", wanted}});
    ASSERT_TRUE(set.ok) << set.describe();
    EXPECT_TRUE(set.ok->is_null());
    // The only sign of the failed save is this stderr line; the reply does not report it.
    EXPECT_TRUE(host.wait_stderr("Failed to save settings to store: "));
    // The event is sent even though the save failed.
    EXPECT_EQ(host.events("state-changed", mark).size(), 1u);
    EXPECT_EQ(host.call("get_settings").ok, wanted);
    EXPECT_EQ(host.finish(), 0);
  }
  EXPECT_TRUE(std::filesystem::is_directory(settings_file(data) / "inside"));
  // No temporary file is left behind by the failed write.
  for (const auto& entry : std::filesystem::directory_iterator(data / "com.ostrel.tts")) {
    // Any name containing ".tmp" counts, not only names ending in it.
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(start_and_read_settings(data).settings, kDefaults);
}

// A store that is not what it seems opens as an empty map: too deep to print
// back (a stack overflow at 40,000 levels, 200 MB of indentation at 10,000),
// or a FIFO that would block the start for good. set_settings then writes a
// small file that the next start reads.
TEST(Settings, DeepOrNonRegularStoreOpensEmptyAndIsReplacedBySmallFile) {
  // Members without the surrounding braces, so the nested makers below can add a "deep" member
  // after them.
  const std::string settings =
      R"("app_settings": {"default_voice": "bf_emma", "default_speed": 0.5, "port": 4000})";
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
  };
  // Returns a maker for one depth. Depth 3, for example, writes "deep": [[[]]]. It captures
  // settings by reference, which is safe because the makers run within this test.
  auto nested = [&](std::size_t depth) {
    return [&settings, depth](const std::filesystem::path& file) {
      write_text_file(file, "{" + settings + R"(, "deep": )" + std::string(depth, '[') +
                                std::string(depth, ']') + "}");
    };
  };
  const std::vector<Case> cases = {
      {"10,000 levels", nested(10'000)},
      {"40,000 levels", nested(40'000)},
      {"FIFO",
       [](const std::filesystem::path& file) {
         std::filesystem::create_directories(file.parent_path());
         // A fatal assertion inside this lambda returns only from the lambda. The test then goes
         // on and fails on the store instead.
         ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
       }},
  };
  nlohmann::json wanted = kDefaults;
  // 4001 differs from the 4000 in each store, so reading it back proves a new file was written.
  wanted["port"] = 4001;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    c.make(settings_file(data));
    {
      HostProcess host({.data_home = data.path()});
      // The extended 20 s timeout gives the host room to deal with the odd store before it
      // answers.
      EXPECT_EQ(host.call("get_settings", {}, 20s).ok, kDefaults);
      HostReply set = host.call("set_settings", {{"settings", wanted}});
      ASSERT_TRUE(set.ok) << set.describe();
      EXPECT_EQ(host.finish(), 0);
    }
    // For the FIFO case, this shows the pipe was replaced by an ordinary file.
    EXPECT_TRUE(std::filesystem::is_regular_file(settings_file(data)));
    // Under 1000 bytes means the "deep" member was not carried over, because the store had opened
    // as an empty map.
    EXPECT_LT(std::filesystem::file_size(settings_file(data)), 1000u);
    EXPECT_EQ(start_and_read_settings(data).settings, wanted);
  }
}

// Within the caps, indentation can still make a store many times its size:
// such a store is read, but never written back larger than a start would read.
TEST(Settings, StoreThatWouldPrintPastTheCapIsLeftAsItIs) {
  TempDir data;
  std::string wide;
  // 600,000 zeros separated by commas: "0,0,…", 1,199,999 characters.
  for (int i = 0; i < 600'000; ++i) wide += i == 0 ? "0" : ",0";
  // Inside 30 brackets nested in the top-level object, each zero would print on its own line after
  // 62 spaces. That is about 65 bytes per line, or roughly 39 MB in total, far beyond the limit
  // named in the error.
  const std::string file =
      R"({"app_settings": {"default_voice": "bf_emma", "default_speed": 0.5, "port": 4000}, "wide": )" +
      std::string(30, '[') + wide + std::string(30, ']') + "}";
  write_text_file(settings_file(data), file);
  {
    HostProcess host({.data_home = data.path()});
    EXPECT_EQ((*host.call("get_settings").ok)["port"], 4000);
    nlohmann::json wanted = kDefaults;
    wanted["port"] = 4001;
    ASSERT_TRUE(host.call("set_settings", {{"settings", wanted}}).ok);
    EXPECT_TRUE(host.wait_stderr(
        "Failed to save settings to store: settings file would be larger than 4194304 bytes"));
    EXPECT_EQ(host.finish(), 0);
  }
  // Uses == inside EXPECT_TRUE so a failure prints the short note instead of megabytes of both
  // strings.
  EXPECT_TRUE(read_text_file(settings_file(data)) == file) << "the store was rewritten";
}

}  // namespace
}  // namespace ostrel::testing

namespace ostrel::testing {
namespace {

// Keeps only the permission bits, including the setuid, setgid and sticky bits, and drops the
// file-type bits of st_mode. If stat fails, the zeroed struct gives 0.
unsigned file_mode(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

// Even with a umask that lets everyone read new files, a store holding the
// key is its owner's alone; without the key it is an ordinary file again.
TEST(Settings, ApiKeyIsStoredOwnerOnlyKeptBySettingsSavesAndReadBackAfterRestart) {
  // The umask is process-wide and inherited by children, so the hosts started below create files
  // with exactly the mode they ask for.
  const mode_t saved_umask = ::umask(0);
  // Restores the umask on any way out of the test, including a failed ASSERT.
  struct RestoreUmask {
    mode_t mask;
    ~RestoreUmask() { ::umask(mask); }
  } restore{saved_umask};

  TempDir data;
  const auto store = settings_file(data);
  write_text_file(store, R"({"zeta": "kept", "app_settings": {"default_voice": "bf_emma",
    "default_speed": 1.0, "port": 4000}})");
  std::string key;
  {
    HostProcess host({.data_home = data.path()});
    // The store written above has no "api_key", so there is no key at first.
    EXPECT_TRUE(host.call("get_api_key").ok->is_null());
    HostReply generated = host.call("generate_api_key");
    ASSERT_TRUE(generated.ok && generated.ok->is_string()) << generated.describe();
    key = *generated.ok;
    // "ostrel-" and 32 random bytes in base64url without padding.
    EXPECT_TRUE(std::regex_match(key, std::regex("ostrel-[A-Za-z0-9_-]{43}"))) << key;
    // A second generation replaces the first key; from here on only the newer one is expected
    // anywhere.
    HostReply again = host.call("generate_api_key");
    ASSERT_TRUE(again.ok) << again.describe();
    EXPECT_NE(*again.ok, key);
    key = *again.ok;

    // 0600 with a umask of 0 shows that the host sets the owner-only mode itself.
    EXPECT_EQ(file_mode(store), 0600u);
    nlohmann::json stored = nlohmann::json::parse(read_text_file(store));
    EXPECT_EQ(stored["api_key"], key);
    EXPECT_EQ(stored["zeta"], "kept");
    EXPECT_EQ(stored["app_settings"]["port"], 4000);

    // Saving the settings keeps the key and the mode; the settings' own forms
    // (answers and events) never carry the key.
    HostReply set = host.call("set_settings", {{"settings",
                                                {{"default_voice", "af_heart"},
                                                 {"default_speed", 1.0},
                                                 {"port", 4100},
                                                 {"delete_files_on_remove", true}}}});
    ASSERT_TRUE(set.ok) << set.describe();
    EXPECT_EQ(file_mode(store), 0600u);
    EXPECT_EQ(nlohmann::json::parse(read_text_file(store))["api_key"], key);
    // The key is searched for as raw text in the dumped answer, in every event line, on stderr and
    // in the log file.
    EXPECT_EQ(host.call("get_settings").ok->dump().find(key), std::string::npos);
    for (const auto& line : host.raw_lines()) {
      if (line.starts_with("{\"event\"")) {
        EXPECT_EQ(line.find(key), std::string::npos) << line;
      }
    }
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(host.stderr_text().find(key), std::string::npos);
  }
  EXPECT_EQ(read_text_file(data / "com.ostrel.tts" / "logs" / "ostrel.log").find(key),
            std::string::npos);

  {
    HostProcess host({.data_home = data.path()});
    // A new host reads the key back from the file.
    EXPECT_EQ(host.call("get_api_key").ok, nlohmann::json(key));
    HostReply cleared = host.call("clear_api_key");
    ASSERT_TRUE(cleared.ok) << cleared.describe();
    EXPECT_TRUE(host.call("get_api_key").ok->is_null());
    EXPECT_FALSE(nlohmann::json::parse(read_text_file(store)).contains("api_key"));
    // With the key gone and a umask of 0, the file returns to the ordinary 0666.
    EXPECT_EQ(file_mode(store), 0666u);
    EXPECT_EQ(host.finish(), 0);
  }
  HostProcess host({.data_home = data.path()});
  EXPECT_TRUE(host.call("get_api_key").ok->is_null());
  EXPECT_EQ(host.finish(), 0);
}

// The window and ostrel-server may share one store. Every update answered
// "ok" is in the file afterwards, however the two processes' updates meet.
TEST(Settings, TwoProcessesUpdatingOneStoreLoseNoAnsweredUpdate) {
  TempDir data;
  // Two hosts over one data home share the store and its lock file.
  HostProcess settings_host({.data_home = data.path()});
  HostProcess key_host({.data_home = data.path()});
  constexpr int kSettingsSaves = 300;
  constexpr int kKeyPairs = 150;

  // Both sides send everything at once, then read their answers.
  std::vector<int> settings_ids;
  // Each save uses its own port, 4000 through 4299, so the file shows which save was written last.
  for (int i = 0; i < kSettingsSaves; ++i) {
    settings_ids.push_back(
        settings_host.send_command("set_settings", {{"settings",
                                                     {{"default_voice", "af_heart"},
                                                      {"default_speed", 1.0},
                                                      {"port", 4000 + i},
                                                      {"delete_files_on_remove", true}}}}));
  }
  std::vector<int> key_ids;
  for (int i = 0; i < kKeyPairs; ++i) {
    // 150 generate/clear pairs, 300 commands in all. The single generate after them leaves a key
    // in the final state.
    key_ids.push_back(key_host.send_command("generate_api_key"));
    key_ids.push_back(key_host.send_command("clear_api_key"));
  }
  const int last_key_id = key_host.send_command("generate_api_key");

  for (int id : settings_ids) {
    HostReply reply = settings_host.wait_reply(id, 120s);
    ASSERT_TRUE(reply.ok) << reply.describe();
  }
  for (int id : key_ids) {
    HostReply reply = key_host.wait_reply(id, 120s);
    ASSERT_TRUE(reply.ok) << reply.describe();
  }
  HostReply last_key = key_host.wait_reply(last_key_id, 120s);
  ASSERT_TRUE(last_key.ok && last_key.ok->is_string()) << last_key.describe();

  const nlohmann::json stored = nlohmann::json::parse(read_text_file(settings_file(data)));
  // value returns "" when "api_key" is missing, so the comparison fails instead of throwing.
  EXPECT_EQ(stored.value("api_key", ""), *last_key.ok);
  // 4000 + 300 − 1 = 4299. This assumes the settings host applies its saves in the order they were
  // sent.
  EXPECT_EQ(stored["app_settings"]["port"], 4000 + kSettingsSaves - 1);
  // A key is present at the end, so the owner-only mode must hold whichever process wrote last.
  EXPECT_EQ(file_mode(settings_file(data)), 0600u);
  EXPECT_EQ(settings_host.finish(), 0);
  EXPECT_EQ(key_host.finish(), 0);
}

}  // namespace
}  // namespace ostrel::testing
