// The body of POST /v1/audio/speech as the route parses it: which voices and
// fields pass, what they become, and which field an error names.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/openai_speech_request.h"

namespace ostrel {
namespace {

// The voice is pasted into the JSON as it is. Every voice tested here holds no quote or backslash.
std::expected<SpeechRequest, OpenAiError> parse_voice(const std::string& voice) {
  return parse_speech_request(R"({"input":"Hello.","voice":")" + voice + R"("})");
}

TEST(OpenAiSpeechRequest, VoicesAreKokoroNamesOpenAiNamesOrBlends) {
  struct Case {
    std::string voice;
    // When this has a value, it is the voice the parsed request must carry.
    std::optional<std::string> speaks;  // none: refused
  };
  // Kokoro names pass unchanged and OpenAI names map to fixed Kokoro voices, for example "alloy"
  // to "am_adam". Blends are rewritten: spaces dropped, a weight of 1 removed ("af_sky(1)" becomes
  // "af_sky") and 0.5 kept. Case differences, unknown names, zero, negative or infinite weights,
  // an unclosed parenthesis and nine parts are refused.
  const Case cases[] = {
      {"af_heart", "af_heart"},
      {"zm_yunxi", "zm_yunxi"},
      {"pm_santa", "pm_santa"},
      {"alloy", "am_adam"},
      {"ash", "af_nicole"},
      {"coral", "bf_emma"},
      {"echo", "af_bella"},
      {"fable", "af_sarah"},
      {"onyx", "bm_george"},
      {"nova", "bf_isabella"},
      {"sage", "am_michael"},
      {"shimmer", "af_sky"},
      {"af_bella+af_sky", "af_bella+af_sky"},
      {"af_bella(2)+af_sky(1)", "af_bella(2)+af_sky"},
      {" af_bella ( 0.5 ) + bm_lewis", "af_bella(0.5)+bm_lewis"},
      {"af_heart ", "af_heart"},
      {"", std::nullopt},
      {"AF_HEART", std::nullopt},
      {"Alloy", std::nullopt},
      {"af_nobody", std::nullopt},
      {"verse", std::nullopt},       // an OpenAI voice without a Kokoro counterpart
      {"alloy+nova", std::nullopt},  // OpenAI's names are not blended
      {"af_bella+", std::nullopt},
      {"af_bella(0)+af_sky", std::nullopt},
      {"af_bella(-1)", std::nullopt},
      {"af_bella(inf)", std::nullopt},
      {"af_bella(2", std::nullopt},
      {"af_sky+af_sky+af_sky+af_sky+af_sky+af_sky+af_sky+af_sky+af_sky", std::nullopt},
  };
  // Every refusal is a 400 that names "voice" as the field at fault.
  for (const auto& [voice, speaks] : cases) {
    SCOPED_TRACE(voice);
    const auto parsed = parse_voice(voice);
    if (speaks) {
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(parsed->voice, *speaks);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().status, 400u);
      EXPECT_EQ(parsed.error().param, "voice");
    }
  }
  // The refusal tells what would have been accepted.
  const std::string message = parse_voice("af_bella+af_nobody").error().message;
  for (const char* named : {"af_nobody", "af_heart", "zm_yunyang", "alloy", "shimmer", "af_sky"})
    EXPECT_NE(message.find(named), std::string::npos) << named;
}

TEST(OpenAiSpeechRequest, OnlyInputAndVoiceAreRequired) {
  const auto parsed = parse_speech_request(R"({"input":"Hello there.","voice":"nova"})");
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->input, "Hello there.");
  EXPECT_EQ(parsed->voice, "bf_isabella");
  // Defaults when only input and voice are given: speed 1.0, MP3, no server-sent events.
  EXPECT_EQ(parsed->speed, 1.0f);
  EXPECT_EQ(parsed->format, AudioFormat::Mp3);
  EXPECT_FALSE(parsed->sse);
}

TEST(OpenAiSpeechRequest, EveryFieldIsRead) {
  // realtime defaults to false, so only the case using stream_pace "realtime" sets it.
  const struct {
    const char* fields;
    AudioFormat format;
    float speed;
    bool sse;
    bool realtime = false;
  } cases[] = {
      {R"("response_format":"mp3")", AudioFormat::Mp3, 1.0f, false},
      {R"("response_format":"pcm","stream_pace":"realtime")", AudioFormat::Pcm, 1.0f, false, true},
      {R"("stream_pace":"ahead")", AudioFormat::Mp3, 1.0f, false, false},
      {R"("response_format":"opus","speed":0.25)", AudioFormat::Opus, 0.25f, false},
      {R"("response_format":"aac","speed":4)", AudioFormat::Aac, 4.0f, false},
      {R"("response_format":"flac","stream_format":"sse")", AudioFormat::Flac, 1.0f, true},
      {R"("response_format":"wav","stream_format":"audio","speed":1.5)", AudioFormat::Wav, 1.5f,
       false},
      {R"("response_format":"pcm","model":"gpt-4o-mini-tts","instructions":"Cheerful.")",
       AudioFormat::Pcm, 1.0f, false},
      // Absent and null alike; fields this route does not know are left alone.
      {R"("response_format":null,"speed":null,"model":null,"stream_format":null)", AudioFormat::Mp3,
       1.0f, false},
      {R"("model":"tts-1-hd","user":"me","extra":{"a":[1,{"b":null}]},"stream":true)",
       AudioFormat::Mp3, 1.0f, false},
      {R"("model":"kokoro","instructions":7)", AudioFormat::Mp3, 1.0f, false},
  };
  // Each case's fields are appended after a valid input and voice inside one object.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    const auto parsed =
        parse_speech_request(std::string(R"({"input":"Hi.","voice":"af_sky",)") + c.fields + "}");
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->format, c.format);
    EXPECT_EQ(parsed->speed, c.speed);
    EXPECT_EQ(parsed->sse, c.sse);
    EXPECT_EQ(parsed->realtime, c.realtime);
  }
}

TEST(OpenAiSpeechRequest, RefusalsNameTheFieldAtFault) {
  // Forty arrays nested inside one another. Under an unknown field they still make the whole body
  // refused with no field named, although unknown fields are otherwise left alone.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const struct {
    std::string body;
    // When no field is named, the body as a whole is at fault: empty, unterminated, not an object,
    // or nested too deep.
    std::optional<std::string> param;  // none: the body as a whole
  } cases[] = {
      {"", std::nullopt},
      {"{\"input\":\"Hi.\"", std::nullopt},
      {R"(["Hi.","af_sky"])", std::nullopt},
      {R"("Hi.")", std::nullopt},
      {R"({"input":"Hi.","voice":"af_sky","extra":)" + deep + "}", std::nullopt},
      {R"({"model":"whisper-1","input":"Hi.","voice":"af_sky"})", "model"},
      {R"({"model":"TTS-1","input":"Hi.","voice":"af_sky"})", "model"},
      {R"({"model":1,"input":"Hi.","voice":"af_sky"})", "model"},
      {R"({"voice":"af_sky"})", "input"},
      {R"({"input":null,"voice":"af_sky"})", "input"},
      {R"({"input":" \n\t\u3000","voice":"af_sky"})", "input"},
      {R"({"input":["Hi."],"voice":"af_sky"})", "input"},
      {R"({"input":"Hi."})", "voice"},
      {R"({"input":"Hi.","voice":{"id":"af_sky"}})", "voice"},
      {R"({"input":"Hi.","voice":"af_sky","speed":0.2})", "speed"},
      {R"({"input":"Hi.","voice":"af_sky","speed":4.0001})", "speed"},
      {R"({"input":"Hi.","voice":"af_sky","speed":-1})", "speed"},
      {R"({"input":"Hi.","voice":"af_sky","speed":1e300})", "speed"},
      {R"({"input":"Hi.","voice":"af_sky","speed":"1"})", "speed"},
      {R"({"input":"Hi.","voice":"af_sky","speed":true})", "speed"},
      {R"({"input":"Hi.","voice":"af_sky","response_format":"ogg"})", "response_format"},
      {R"({"input":"Hi.","voice":"af_sky","response_format":"MP3"})", "response_format"},
      {R"({"input":"Hi.","voice":"af_sky","response_format":3})", "response_format"},
      {R"({"input":"Hi.","voice":"af_sky","stream_format":"chunks"})", "stream_format"},
      {R"({"input":"Hi.","voice":"af_sky","stream_format":true})", "stream_format"},
      {R"({"input":"Hi.","voice":"af_sky","stream_pace":"slow"})", "stream_pace"},
      {R"({"input":"Hi.","voice":"af_sky","stream_pace":1})", "stream_pace"},
  };
  // Whatever the fault, every refusal is a 400 of type "invalid_request_error", says a retry won't
  // help and carries a message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto parsed = parse_speech_request(c.body);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().status, 400u);
    EXPECT_EQ(parsed.error().type, "invalid_request_error");
    EXPECT_EQ(parsed.error().param, c.param);
    EXPECT_FALSE(parsed.error().retry_helps);
    EXPECT_FALSE(parsed.error().message.empty());
  }
}

}  // namespace
}  // namespace ostrel
