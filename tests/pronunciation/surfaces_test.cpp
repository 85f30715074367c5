// One dictionary for every surface: an entry changes what the window's
// command, /generate, /v1/audio/speech and Wyoming send to the model (the
// stand-in records each segment it is asked to speak), a request can opt
// out, and the routes and commands read and change the dictionary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "server/server_helpers.h"
#include "support/speech_env_helpers.h"
#include "wyoming/wyoming_client.h"

namespace ostrel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// One server process and data directory serve every test of the suite. Each test's SetUp resets
// the dictionary, and any test that changes shared settings, such as the API key, must undo the
// change.
class PronunciationSurfaces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new testing::TempDir();
    testing::prepare_speaking_environment(*data_ / "com.ostrel.tts");
    port_ = free_port();
    // release() leaves a raw pointer that TearDownTestSuite deletes. The environment variable
    // tells the server where to record each segment.
    host_ = testing::start_speaking_server(data_->path(), port_, {},
                                           {{"OSTREL_STANDIN_SEGMENTS_LOG", segments_file()}})
                .release();
  }
  static void TearDownTestSuite() {
    // The host is deleted before the directory, so the server stops before its data goes away.
    delete host_;
    delete data_;
  }
  static std::string segments_file() { return (*data_ / "segments.log").string(); }
  static fs::path data_dir() { return *data_ / "com.ostrel.tts"; }

  // The segments the model was asked to speak since the last call.
  static std::vector<std::string> spoken() {
    // Each line is a JSON string. The file is removed after reading, so the next call sees only
    // new segments; a missing file gives an empty list.
    std::vector<std::string> segments;
    std::ifstream in(segments_file());
    for (std::string line; std::getline(in, line);) segments.push_back(json::parse(line));
    fs::remove(segments_file());
    return segments;
  }
  static std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  static HttpReply post(const std::string& path, const json& body,
                        const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-H", "Content-Type: application/json", "--data-binary",
                                     body.dump()};
    // PUT is used for /pronunciations; other paths stay POST, as curl sends --data-binary. Extra
    // arguments go before the URL.
    if (path == "/pronunciations") args.insert(args.begin(), {"-X", "PUT"});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url(path));
    return curl(args);
  }
  void SetUp() override {
    // Each test starts with the single entry Ostrel → "Oss trel", and the spoken() call then
    // drains any segments left from before.
    const testing::HostReply set = host_->call(
        "set_pronunciations", {{"entries", {{{"match", "Ostrel"}, {"say", "Oss trel"}}}}});
    ASSERT_TRUE(set.ok) << set.describe();
    spoken();
  }

  static testing::TempDir* data_;
  static testing::HostProcess* host_;
  static std::uint16_t port_;
};

testing::TempDir* PronunciationSurfaces::data_ = nullptr;
testing::HostProcess* PronunciationSurfaces::host_ = nullptr;
std::uint16_t PronunciationSurfaces::port_ = 0;

TEST_F(PronunciationSurfaces, EverySurfaceSpeaksTheEntryUnlessItOptsOut) {
  const std::uint16_t wyoming_port = free_port();
  const testing::HostReply wyoming = host_->call(
      "set_wyoming_settings", {{"settings", {{"enabled", true}, {"port", wyoming_port}}}});
  ASSERT_TRUE(wyoming.ok) << wyoming.describe();

  struct Surface {
    const char* name;
    // speak returns whether the request succeeded; apply false asks the surface to skip the
    // dictionary.
    std::function<bool(const std::string& text, bool apply)> speak;
    bool can_opt_out = true;
  };
  const std::vector<Surface> surfaces = {
      {"window",
       [](const std::string& text, bool apply) {
         json args = {{"text", text}, {"voice", "af_heart"}};
         if (!apply) args["pronunciations"] = false;
         return host_->call("generate_tts", args, 60s).ok.has_value();
       }},
      {"/generate",
       [](const std::string& text, bool apply) {
         json body = {{"text", text}, {"voice", "af_heart"}};
         if (!apply) body["pronunciations"] = false;
         return post("/generate", body).status == 200;
       }},
      {"/v1/audio/speech",
       [](const std::string& text, bool apply) {
         json body = {{"model", "kokoro"}, {"input", text}, {"voice", "af_heart"}};
         if (!apply) body["pronunciations"] = false;
         return post("/v1/audio/speech", body).status == 200;
       }},
      {"Wyoming",
       [wyoming_port](const std::string& text, bool) {
         testing::WyomingClient client(wyoming_port);
         client.send("synthesize", {{"text", text}, {"voice", {{"name", "af_heart"}}}});
         // Messages are read up to audio-stop; success means the last one read is audio-stop.
         return client.read_through("audio-stop").back().type == "audio-stop";
       },
       false},
  };
  // Each surface says texts of its own: a text spoken before may come from
  // the speech cache without reaching the model.
  for (const Surface& surface : surfaces) {
    const std::string round = std::string(", said by ") + surface.name + ".";
    ASSERT_TRUE(surface.speak("Ostrel met ostrel and OSTREL's Ostrels" + round, true))
        << surface.name;
    // Worked example: "Ostrel", "ostrel" and "OSTREL" all become "Oss trel", and "OSTREL's" keeps
    // its "'s". "Ostrels" is not the whole word, so it stays as written.
    EXPECT_THAT(spoken(), Contains("Oss trel met Oss trel and Oss trel's Ostrels" + round))
        << surface.name;
    if (!surface.can_opt_out) continue;
    ASSERT_TRUE(surface.speak("Ostrel as written" + round, false)) << surface.name;
    EXPECT_THAT(spoken(), Contains("Ostrel as written" + round)) << surface.name;
  }
}

TEST_F(PronunciationSurfaces, RoutesReadAndReplaceBehindTheKey) {
  // A plain GET returns the entries in normal form, a null error and the phoneme languages.
  HttpReply got = curl({url("/pronunciations")});
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(json::parse(got.body),
            json::parse(R"({"entries":[{"match":"Ostrel","say":"Oss trel","caseSensitive":false,
                           "language":null}],"error":null,"phonemeLanguages":["a","b"]})"));

  HttpReply refused =
      post("/pronunciations",
           {{"entries", {{{"match", "a"}, {"say", "b"}}, {{"match", "c"}, {"phonemes", "(x)"}}}}});
  EXPECT_EQ(refused.status, 400);
  // The body is JSON, so the quotes in the message appear as backslash-quote.
  EXPECT_THAT(refused.body, HasSubstr("Entry 2: \\\"phonemes\\\" must not hold"));
  EXPECT_EQ(json::parse(curl({url("/pronunciations")}).body)["entries"].size(), 1u);

  HttpReply put =
      post("/pronunciations", {{"entries", {{{"match", "Kokoro"}, {"say", "Ko ko ro"}}}}});
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(json::parse(put.body)["entries"][0]["match"], "Kokoro");
  ASSERT_EQ(post("/generate", {{"text", "Kokoro and Ostrel."}}).status, 200);
  EXPECT_THAT(spoken(), Contains("Ko ko ro and Ostrel."));
  EXPECT_EQ(curl({"-X", "DELETE", url("/pronunciations")}).status, 405);

  // Once a key exists, both GET and PUT need it: without it they return 401, and with a Bearer
  // header they return 200.
  const testing::HostReply key = host_->call("generate_api_key");
  ASSERT_TRUE(key.ok) << key.describe();
  EXPECT_EQ(curl({url("/pronunciations")}).status, 401);
  EXPECT_EQ(post("/pronunciations", {{"entries", json::array()}}).status, 401);
  EXPECT_EQ(
      curl({"-H", "Authorization: Bearer " + key.ok->get<std::string>(), url("/pronunciations")})
          .status,
      200);
  // The key is cleared so the later tests on the shared server are not refused.
  ASSERT_TRUE(host_->call("clear_api_key").ok);
}

TEST_F(PronunciationSurfaces, CommandsPreviewAndTryAnEntryWithoutSavingIt) {
  const testing::HostReply got = host_->call("get_pronunciations");
  ASSERT_TRUE(got.ok) << got.describe();
  EXPECT_EQ((*got.ok)["error"], nullptr);
  EXPECT_EQ((*got.ok)["phonemeLanguages"], json::array({"a", "b"}));

  const testing::HostReply bad = host_->call(
      "set_pronunciations", {{"entries", {{{"match", "x"}, {"say", "y"}}, {{"match", ""}}}}});
  ASSERT_TRUE(bad.error) << bad.describe();
  EXPECT_EQ(*bad.error, "Entry 2: \"match\" must be non-empty text");

  const testing::HostReply preview = host_->call(
      "preview_pronunciation", {{"text", "Ostrel read 3,497 words."}, {"voice", "af_heart"}}, 60s);
  ASSERT_TRUE(preview.ok) << preview.describe();
  EXPECT_EQ((*preview.ok)["language"], "a");
  EXPECT_EQ((*preview.ok)["dictionaryText"], "Oss trel read 3,497 words.");
  EXPECT_EQ((*preview.ok)["spokenText"], "Oss trel read 3,497 words.");
  const std::string phonemes = (*preview.ok)["phonemes"];
  EXPECT_FALSE(phonemes.empty());
  EXPECT_THAT(phonemes, Not(HasSubstr("words"))) << "the G2P's phonemes, not the text";
  EXPECT_TRUE(spoken().empty()) << "a preview speaks nothing";

  const auto history = host_->call("list_tts_files");
  const testing::HostReply spoke = host_->call(
      "speak_pronunciation",
      {{"entry", {{"match", "Kokoro"}, {"say", "Ko ko ro"}}}, {"voice", "bf_emma"}}, 60s);
  ASSERT_TRUE(spoke.ok) << spoke.describe();
  // The reply is an array of byte values; its first two bytes must read "RI".
  ASSERT_TRUE(spoke.ok->is_array() && spoke.ok->size() > 44);
  EXPECT_EQ(std::string({static_cast<char>((*spoke.ok)[0].get<int>()),
                         static_cast<char>((*spoke.ok)[1].get<int>())}),
            "RI");
  EXPECT_EQ(spoken(), std::vector<std::string>{"Ko ko ro"});
  // The history listing taken before speaking must be unchanged afterwards.
  EXPECT_EQ(host_->call("list_tts_files").ok, history.ok) << "nothing is kept in History";
  EXPECT_EQ(host_->call("get_pronunciations").ok, got.ok) << "nothing is saved";
}

}  // namespace
}  // namespace ostrel::test
