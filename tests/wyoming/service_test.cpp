// The Wyoming service over real sockets, with the real speech module and the
// stand-in model in this process, driven with Home Assistant's own event
// sequences: describe, a plain synthesize, the streamed synthesis with its
// duplicate synthesize, errors, unknown events and malformed frames.
#include "tts/python_objects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "tts/generation.h"
#include "tts/standin_interpreter.h"
#include "tts/voices.h"
#include "wyoming/lifecycle.h"
#include "wyoming/service.h"
#include "wyoming/streamed_text.h"
#include "wyoming_client.h"

namespace ostrel::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// This process's engine (the stand-in model), serving Wyoming on a free port;
// 0 when either could not start.
std::uint16_t served_port() {
  static const std::uint16_t port = []() -> std::uint16_t {
    if (!standin_ready()) return 0;
    const App& app = first_app().app();
    // Port 0: a free port, read back from the status.
    app.state().with_lock([](AppState& state) { state.wyoming = {true, 0, false}; });
    wyoming::start_wyoming(app);
    return app.state().with_lock([](AppState& state) { return state.wyoming_status.port; });
  }();
  return port;
}

const App& app() { return first_app().app(); }

#define REQUIRE_SERVICE()                                  \
  ASSERT_TRUE(standin_ready()) << standin_ready().error(); \
  ASSERT_NE(served_port(), 0) << "the service did not start"

// The samples of a 16-bit WAV file: the bytes of its "data" chunk.
std::string wav_samples(const SharedBytes& wav) {
  const std::string_view bytes = wav.view();
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.substr(at, 4) == "data") return std::string(bytes.substr(at + 8, size));
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk";
  return {};
}

// What /generate answers for this text and voice, without its header.
std::string generated_samples(const std::string& text, const std::string& voice) {
  auto wav = run_to_end(app(), generate_audio(app(), TtsRequest{text, voice, 1.0f}));
  EXPECT_TRUE(wav) << wav.error();
  return wav ? wav_samples(*wav) : std::string();
}

// True when `actual` holds as many 16-bit samples as `expected`, each within
// two steps of it. The speech module's WAV files come from libsndfile, which
// makes a float x into floor(x * 32768); the streamed audio, like every
// encoder's, rounds x * 32767. For |x| <= 1 the two differ by less than 2.5.
::testing::AssertionResult same_speech(const std::string& actual, const std::string& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << actual.size() / 2 << " samples where " << expected.size() / 2 << " were expected";
  }
  for (std::size_t i = 0; i + 1 < actual.size(); i += 2) {
    std::int16_t a = 0, e = 0;
    std::memcpy(&a, actual.data() + i, 2);
    std::memcpy(&e, expected.data() + i, 2);
    if (std::abs(a - e) > 2)
      return ::testing::AssertionFailure() << "sample " << i / 2 << " is " << a << ", not " << e;
  }
  return ::testing::AssertionSuccess();
}

// Checks the audio events of one answer and returns their samples joined.
std::string audio_of(const std::vector<WireEvent>& events) {
  std::string samples;
  int starts = 0;
  for (const auto& event : events) {
    if (event.type == "audio-start") ++starts;
    if (event.type == "audio-start" || event.type == "audio-chunk") {
      EXPECT_EQ(event.data["rate"], 24000);
      EXPECT_EQ(event.data["width"], 2);
      EXPECT_EQ(event.data["channels"], 1);
    }
    if (event.type == "audio-chunk") {
      EXPECT_LE(event.payload.size(), 2048u * 2) << "a chunk holds at most 2048 samples";
      EXPECT_FALSE(event.payload.empty());
      samples += event.payload;
    }
  }
  EXPECT_EQ(starts, 1);
  return samples;
}

TEST(WyomingService, DescribeListsEveryVoiceWithItsLanguage) {
  REQUIRE_SERVICE();
  WyomingClient client(served_port());
  client.send("describe");
  auto info = client.read();
  ASSERT_TRUE(info);
  ASSERT_EQ(info->type, "info");
  ASSERT_EQ(info->data["tts"].size(), 1u);
  const json& program = info->data["tts"][0];
  EXPECT_EQ(program["name"], "ostrel");
  EXPECT_EQ(program["installed"], true);
  EXPECT_EQ(program["supports_synthesize_streaming"], true);
  EXPECT_TRUE(program["version"].is_string());
  EXPECT_TRUE(program["description"].is_string());
  EXPECT_TRUE(program["attribution"]["name"].is_string());
  EXPECT_TRUE(program["attribution"]["url"].is_string());
  for (const char* other : {"asr", "handle", "intent", "wake"})
    EXPECT_EQ(info->data[other], json::array()) << other;

  const std::map<char, std::string> languages = {{'a', "en_US"}, {'b', "en_GB"}, {'e', "es_ES"},
                                                 {'f', "fr_FR"}, {'h', "hi_IN"}, {'i', "it_IT"},
                                                 {'j', "ja_JP"}, {'p', "pt_BR"}, {'z', "zh_CN"}};
  const json& voices = program["voices"];
  ASSERT_EQ(voices.size(), known_voices().size());
  for (std::size_t i = 0; i < voices.size(); ++i) {
    const std::string name = voices[i]["name"];
    EXPECT_EQ(name, known_voices()[i]);
    EXPECT_EQ(voices[i]["languages"], json::array({languages.at(name[0])})) << name;
    EXPECT_EQ(voices[i]["installed"], true);
    EXPECT_TRUE(voices[i]["attribution"]["url"].is_string());
  }
  EXPECT_EQ(voices[0]["description"], "Heart (American English, female)");
  EXPECT_EQ(voices[1]["name"], "af_alloy");
  // ping is answered too, its text echoed.
  client.send("ping", {{"text", "still there?"}});
  auto pong = client.read();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->type, "pong");
  EXPECT_EQ(pong->data["text"], "still there?");
}

TEST(WyomingService, SynthesizeSendsTheSameSpeechAsGenerate) {
  REQUIRE_SERVICE();
  // One sentence, so the engine speaks it as one segment however the text is cut.
  const std::string text =
      "The kitchen lights in the living room are now switched on for the evening";
  struct Case {
    const char* name;
    json voice;  // null: none sent
    std::string expected_voice;
  };
  const std::vector<Case> cases = {
      {"by name", {{"name", "bm_george"}}, "bm_george"},
      {"by language", {{"language", "en_GB"}}, "bf_alice"},
      {"none: the default voice from Settings", json(), "am_adam"},
  };
  AppSettings settings = app().state().settings();
  settings.default_voice = "am_adam";
  app().state().replace_settings(settings);
  for (const Case& c : cases) {
    WyomingClient client(served_port());
    json data = {{"text", text}};
    if (!c.voice.is_null()) data["voice"] = c.voice;
    client.send("synthesize", data);
    const auto events = client.read_through("audio-stop");
    ASSERT_GE(events.size(), 3u) << c.name;
    EXPECT_EQ(events.front().type, "audio-start") << c.name;
    EXPECT_EQ(events.back().type, "audio-stop") << c.name;
    const std::string samples = audio_of(events);
    EXPECT_GT(samples.size(), 2048u * 2) << "long enough to need several chunks";
    EXPECT_TRUE(same_speech(samples, generated_samples(text, c.expected_voice))) << c.name;
  }
}

TEST(WyomingService, StreamedTextIsSpokenOnceSentenceBySentence) {
  REQUIRE_SERVICE();
  WyomingClient client(served_port());
  // Home Assistant's order: start, chunks, the whole text again for servers
  // that do not stream, stop.
  client.send("synthesize-start", {{"voice", {{"name", "af_heart"}}}});
  client.send("synthesize-chunk", {{"text", "Hello there. "}});
  client.send("synthesize-chunk", {{"text", "How are"}});
  client.send("synthesize-chunk", {{"text", " you today?"}});
  client.send("synthesize",
              {{"text", "Hello there. How are you today?"}, {"voice", {{"name", "af_heart"}}}});
  client.send("synthesize-stop");
  const auto events = client.read_through("synthesize-stopped");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, "synthesize-stopped");
  EXPECT_EQ(events.front().type, "audio-start");
  EXPECT_EQ(events[events.size() - 2].type, "audio-stop");
  EXPECT_TRUE(
      same_speech(audio_of(events), generated_samples("Hello there. ", "af_heart") +
                                        generated_samples("How are you today?", "af_heart")))
      << "each sentence once, in order";
  // Nothing follows, and the connection serves the next request.
  client.send("ping");
  auto next = client.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->type, "pong");
}

// A peer that never ends a sentence is spoken to once the waiting text passes
// the cap, not made to wait, with all of its text, until synthesize-stop.
TEST(WyomingService, StreamedTextWithoutSentenceEndsIsSpokenPastTheCap) {
  REQUIRE_SERVICE();
  WyomingClient client(served_port());
  client.send("synthesize-start", {{"voice", {{"name", "af_heart"}}}});
  std::string chunk;
  for (int i = 0; i < 20; ++i) chunk += "word ";
  const std::size_t chunks = wyoming::StreamedText::kDefaultMaxWaiting / chunk.size() + 2;
  for (std::size_t i = 0; i < chunks; ++i) client.send("synthesize-chunk", {{"text", chunk}});
  client.send("ping");
  const auto before_stop = client.read_through("pong");
  ASSERT_FALSE(before_stop.empty());
  EXPECT_EQ(before_stop.front().type, "audio-start");
  EXPECT_FALSE(audio_of(before_stop).empty()) << "speech began before synthesize-stop";

  client.send("synthesize-stop");
  const auto rest = client.read_through("synthesize-stopped");
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back().type, "synthesize-stopped");
}

// Idle connections cannot lock Home Assistant out: past the cap, the one that
// has waited longest is closed for a newcomer, which is answered at once.
TEST(WyomingService, IdleConnectionsMakeRoomForANewcomer) {
  REQUIRE_SERVICE();
  std::vector<std::unique_ptr<WyomingClient>> idle;
  for (std::size_t i = 0; i < wyoming::kMaxConnections; ++i) {
    idle.push_back(std::make_unique<WyomingClient>(served_port()));
    ASSERT_TRUE(idle.back()->connected());
    // Each is being served (answered once) before the next one comes.
    idle.back()->send("ping");
    ASSERT_TRUE(idle.back()->read());
  }
  WyomingClient newcomer(served_port());
  newcomer.send("describe");
  const auto info = newcomer.read();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, "info");
  EXPECT_TRUE(idle.front()->closed_by_server()) << "the oldest idle connection made room";
  // The others are still served.
  idle.back()->send("ping");
  const auto pong = idle.back()->read();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->type, "pong");
}

TEST(WyomingService, FailuresAreErrorEventsAndTheConnectionStaysUsable) {
  REQUIRE_SERVICE();
  WyomingClient client(served_port());
  struct Case {
    const char* type;
    json data;
    const char* code;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"synthesize", {{"text", "  \n"}}, "empty-text", "The text is empty"},
      {"synthesize", json::object(), "empty-text", "The text is empty"},
      {"synthesize",
       {{"text", "Hi."}, {"voice", {{"name", "af_nobody"}}}},
       "unknown-voice",
       "Voice not found: af_nobody"},
      {"synthesize",
       {{"text", "Hi."}, {"voice", {{"language", "de_DE"}}}},
       "unknown-voice",
       "No voice for language: de_DE"},
  };
  for (const Case& c : cases) {
    client.send(c.type, c.data);
    auto error = client.read();
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->type, "error");
    EXPECT_EQ(error->data["code"], c.code);
    EXPECT_EQ(error->data["text"], c.text);
  }
  // A stream with a voice we do not have still ends as the client waits for.
  client.send("synthesize-start", {{"voice", {{"name", "af_nobody"}}}});
  client.send("synthesize-chunk", {{"text", "Hello. "}});
  client.send("synthesize-stop");
  EXPECT_THAT(types_of(client.read_through("synthesize-stopped")),
              ElementsAre("error", "synthesize-stopped"));
  client.send("ping");
  auto pong = client.read();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->type, "pong");
}

TEST(WyomingService, UnknownEventsAreIgnored) {
  REQUIRE_SERVICE();
  WyomingClient client(served_port());
  client.send("transcribe", {{"language", "en"}});
  client.send("audio-chunk", {{"rate", 16000}, {"width", 2}, {"channels", 1}},
              std::string(640, '\1'));
  client.send("synthesize-chunk", {{"text", "outside a stream. "}});
  client.send("synthesize-stop");
  client.send("describe");
  auto answer = client.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, "info") << "nothing was answered before it";
}

TEST(WyomingService, MalformedFramesEndOnlyTheirOwnConnection) {
  REQUIRE_SERVICE();
  WyomingClient bystander(served_port());
  bystander.send("ping");
  ASSERT_TRUE(bystander.read());

  struct Case {
    const char* name;
    std::string bytes;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"not JSON", "GET / HTTP/1.1\r\n\r\n", "not valid JSON"},
      {"not an object", "[\"describe\"]\n", "not a JSON object"},
      {"no type", "{\"data\":{}}\n", "no event type"},
      {"data length over the cap",
       R"({"type":"synthesize","data_length":2000000})"
       "\n",
       "exceeds the cap"},
      {"payload length over the cap",
       R"({"type":"audio-chunk","payload_length":4294967296})"
       "\n",
       "exceeds the cap"},
      {"negative length",
       R"({"type":"synthesize","data_length":-5})"
       "\n",
       "not a length"},
      {"header line over 64 KiB", "{\"type\":\"" + std::string(70 * 1024, 'x'),
       "header line longer"},
      {"data that is not JSON",
       R"({"type":"synthesize","data_length":5})"
       "\nhello",
       "not valid JSON"},
      {"invalid UTF-8", "{\"type\":\"describe\",\"x\":\"\xFF\"}\n", "not valid JSON"},
  };
  for (const Case& c : cases) {
    WyomingClient client(served_port());
    client.send_raw(c.bytes);
    auto error = client.read();
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->type, "error") << c.name;
    EXPECT_EQ(error->data["code"], "malformed-event") << c.name;
    EXPECT_THAT(error->data["text"].get<std::string>(), HasSubstr(c.text)) << c.name;
    EXPECT_TRUE(client.closed_by_server()) << c.name;
  }
  // The others keep being served.
  bystander.send("describe");
  auto info = bystander.read();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, "info");
  WyomingClient newcomer(served_port());
  newcomer.send("ping");
  auto pong = newcomer.read();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->type, "pong");
}

}  // namespace
}  // namespace ostrel::testing
