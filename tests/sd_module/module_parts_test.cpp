// The pieces behind the module's answers: the voice table against the
// engine's own list, the message settings and the voice they choose, SSML
// reduced to text and marks, letters and keys spelled out, 705 audio blocks, the WAV of older
// servers, where the module finds the server, and when a connection opened ahead of a message still
// serves it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "sd_module/audio_events.h"
#include "sd_module/module_config.h"
#include "sd_module/module_driver.h"
#include "sd_module/speech_client.h"
#include "sd_module/speech_settings.h"
#include "sd_module/spoken_keys.h"
#include "sd_module/ssml_text.h"
#include "sd_module/voice_catalog.h"
#include "support/host_process_helpers.h"
#include "tts/voices.h"

namespace ostrel::sd {
namespace {

using ::testing::ElementsAre;

// Checks the module's helpers, each against a table of inputs and expected results: the voice
// catalog against the engine's own voice list, setting parsing and the speed, gain and voice it
// leads to, SSML reduced to text and marks, spoken names of characters and keys, 705 audio blocks
// and gain scaling, WAV parsing, and the config file and server address lookup. The last test uses
// Listener, a loopback socket, to open real connections and watch SpeechClient's readiness as the
// server side closes the connection or writes to it.
TEST(SdVoices, TheTableIsTheEnginesVoicesWithLanguageAndGenderFromTheirNames) {
  std::set<std::string_view> ours, engine;
  for (const VoiceEntry& voice : voice_catalog()) ours.insert(voice.name);
  for (std::string_view name : known_voices()) engine.insert(name);
  EXPECT_EQ(ours, engine);
  EXPECT_EQ(voice_catalog().size(), 54u);
  // The first letter of a name picks its language; at() throws for a letter not in the map, so a
  // voice with a new language fails the test.
  const std::map<char, std::string_view> languages = {{'a', "en-US"}, {'b', "en-GB"}, {'e', "es"},
                                                      {'f', "fr"},    {'h', "hi"},    {'i', "it"},
                                                      {'j', "ja"},    {'p', "pt-BR"}, {'z', "zh"}};
  for (const VoiceEntry& voice : voice_catalog()) {
    EXPECT_EQ(voice.language, languages.at(voice.name[0])) << voice.name;
    // A second letter 'f' means female; any other letter means male.
    EXPECT_EQ(voice.gender, voice.name[1] == 'f' ? Gender::Female : Gender::Male) << voice.name;
  }
}

TEST(SdSettings, ValuesAreCheckedAndChooseVoiceSpeedAndGain) {
  SpeechSettings settings;
  struct Bad {
    std::string_view name, value;
  };
  // Rejected: values outside -100..100, text that is not a number, an empty value and a trailing
  // space.
  for (const Bad& bad : {Bad{"rate", "101"}, Bad{"volume", "-101"}, Bad{"pitch", "x"},
                         Bad{"rate", ""}, Bad{"rate", "5 "}}) {
    EXPECT_FALSE(apply_setting(settings, bad.name, bad.value)) << bad.name << "=" << bad.value;
  }
  for (auto [name, value] : {std::pair{"rate", "-100"},
                             {"volume", "0"},
                             {"pitch", "40"},
                             {"punctuation_mode", "all"},
                             {"cap_let_recogn", "none"}}) {
    EXPECT_TRUE(apply_setting(settings, name, value)) << name;
  }
  EXPECT_EQ(settings.rate, -100);
  EXPECT_EQ(settings.volume, 0);

  // These points fit speed = 2^(rate/50): -100 gives 0.25, 0 gives 1 and 100 gives 4.
  for (auto [rate, speed] :
       {std::pair{-100, 0.25f}, {-50, 0.5f}, {0, 1.0f}, {50, 2.0f}, {100, 4.0f}}) {
    EXPECT_FLOAT_EQ(speed_for_rate(rate), speed) << rate;
  }
  // These points fit gain = (volume + 100) / 200: 0 gives 0.5 and -100 gives silence.
  for (auto [volume, gain] : {std::pair{100, 1.0f}, {0, 0.5f}, {-100, 0.0f}}) {
    EXPECT_FLOAT_EQ(gain_for_volume(volume), gain) << volume;
  }

  struct Choice {
    std::string_view language, voice_type, synthesis_voice, expected;
  };
  // The language picks the voice first and gender second; an unknown language falls back to the
  // American English voices, an unknown voice name is ignored, and "NULL" behaves like an empty
  // value.
  const Choice choices[] = {
      {"", "", "", "af_heart"},
      {"en", "", "", "af_heart"},
      {"en", "MALE1", "", "am_michael"},
      {"en-GB", "", "", "bf_emma"},
      {"en_gb", "MALE2", "", "bm_george"},
      {"fr-FR", "", "", "ff_siwis"},
      {"fr", "MALE1", "", "ff_siwis"},  // no male French voice: the language wins
      {"ja", "", "", "jf_alpha"},
      {"pt", "MALE1", "", "pm_alex"},
      {"zh-CN", "", "", "zf_xiaobei"},
      {"de", "", "", "af_heart"},
      {"de", "MALE1", "", "am_michael"},
      {"fr", "", "bm_lewis", "bm_lewis"},  // a voice asked for by name wins
      {"fr", "", "espeak-voice", "ff_siwis"},
      {"NULL", "NULL", "NULL", "af_heart"},
  };
  for (const Choice& c : choices) {
    SpeechSettings s;
    // Empty values must be accepted for these three settings, unlike an empty rate.
    ASSERT_TRUE(apply_setting(s, "language", c.language));
    ASSERT_TRUE(apply_setting(s, "voice", c.voice_type));
    ASSERT_TRUE(apply_setting(s, "synthesis_voice", c.synthesis_voice));
    EXPECT_EQ(chosen_voice(s), c.expected)
        << c.language << " " << c.voice_type << " " << c.synthesis_voice;
  }
}

// Shows each piece's marks in brackets and then its text in braces, so a mark at the very end
// shows up as a final "{}".
std::string outline(const std::vector<TextPiece>& pieces) {
  std::string out;
  for (const TextPiece& piece : pieces) {
    for (const auto& mark : piece.marks_before) out += "[" + mark + "]";
    out += "{" + piece.text + "}";
  }
  return out;
}

TEST(SdSsml, MarkupBecomesTextSplitAtMarks) {
  struct Case {
    std::string_view ssml, expected;
  };
  // Entities are decoded, &#0; is dropped, and unknown entities and a lone & stay as written;
  // break and paragraph tags each leave a space, an unclosed tag stays as text, nameless marks are
  // dropped, and empty input gives one empty piece.
  const Case cases[] = {
      {"Plain text, no markup.", "{Plain text, no markup.}"},
      {"<speak>Hello there.</speak>", "{Hello there.}"},
      {"<?xml version=\"1.0\"?><speak>a &lt; b &amp;&amp; c &gt; d &quot;q&quot; it&apos;s</speak>",
       "{a < b && c > d \"q\" it's}"},
      {"<speak>caf&#233; &#x1F600; &#0; &bogus; & alone</speak>", "{café 😀  &bogus; & alone}"},
      {"<speak><mark name=\"start\"/>One. <mark name=\"m1\"/>Two.<mark name='end'/></speak>",
       "[start]{One. }[m1]{Two.}[end]{}"},
      {"<speak>A<mark name=\"x\"/><mark name=\"y\"/>B</speak>", "{A}[x][y]{B}"},
      {"<speak>line<break time=\"1s\"/>next<p>para</p></speak>", "{line next para }"},
      {"<speak><mark name=\"a&amp;b\"/>x</speak>", "[a&b]{x}"},
      {"<speak>cut <mark name=\"m", "{cut <mark name=\"m}"},
      {"<speak><mark/><mark nam=\"z\"/>ok</speak>", "{ok}"},
      {"", "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(outline(reduce_ssml(c.ssml)), c.expected) << c.ssml;
}

// A lone letter would be read as a word ("a" as the article): English voices
// get names; other voices the character as it came.
TEST(SdSpokenKeys, LettersSignsAndKeysAreNamed) {
  struct Case {
    bool key;
    const char* text;
    const char* english;
    const char* other;
  };
  // Key names split on '_' and '-', so "shift__" is shift plus an underscore; only English voices
  // get "keypad", "page up", letter names and f1 to f12 as words, and "f99" stays as it is.
  const Case cases[] = {
      {false, "a", "ay", "a"},
      {false, "Z", "zee", "Z"},
      {false, "7", "seven", "7"},
      {false, ".", "dot", "."},
      {false, "space", "space", " "},
      {false, "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
      {true, "a", "ay", "a"},
      {true, "shift_a", "shift ay", "shift a"},
      {true, "control_alt_delete", "control alt delete", "control alt delete"},
      {true, "kp-enter", "keypad enter", "kp enter"},
      {true, "kp-5", "keypad five", "kp 5"},
      {true, "double-quote", "double quote", "double quote"},
      {true, "prior", "page up", "prior"},
      {true, "f12", "ef twelve", "f12"},
      {true, "f99", "f99", "f99"},
      {true, "_", "underscore", "_"},
      {true, "shift__", "shift underscore", "shift _"},
      {true, "escape", "escape", "escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case is checked for both English and other voices.
    for (bool english : {true, false}) {
      EXPECT_EQ(c.key ? spoken_key(c.text, english) : spoken_char(c.text, english),
                english ? c.english : c.other);
    }
  }
}

TEST(SdAudio, BlocksCarryEscapedSamplesAndVolumeScalesThem) {
  // 0x0A and 0x7D bytes must be escaped, and both bytes of a sample may be.
  const std::vector<std::int16_t> samples = {0x0A0A, 0x7D7D, 0x0A7D, -1, 0, 32767, -32768, 0x2A5D};
  const std::string block = audio_event(samples);
  // Every header line continues the reply with "705-"; the AUDIO line is followed by a NUL byte
  // and then the escaped data.
  const std::string header =
      "705-bits=16\n705-num_channels=1\n705-sample_rate=24000\n705-num_samples=8\n"
      "705-big_endian=0\n705-AUDIO";
  ASSERT_TRUE(block.starts_with(header + '\0'));
  ASSERT_TRUE(block.ends_with("\n705 AUDIO\n"));
  // The data lies between that NUL byte and the closing "\n705 AUDIO\n".
  const std::string_view data(
      block.data() + header.size() + 1,
      block.size() - header.size() - 1 - std::string_view("\n705 AUDIO\n").size());
  // No raw line feed may reach the payload, or a reader splitting on lines would cut the block.
  EXPECT_EQ(data.find('\n'), std::string_view::npos);
  const std::string bytes = unescape_audio(data);
  ASSERT_EQ(bytes.size(), samples.size() * 2);
  // memcmp compares against the samples' bytes as the host stores them, which matches big_endian=0
  // on a little-endian host.
  EXPECT_EQ(std::memcmp(bytes.data(), samples.data(), bytes.size()), 0);

  // Split anywhere, the byte stream gives the same samples; gain rounds and clips.
  PcmSamples half(0.5f), loud(3.0f);
  std::vector<std::int16_t> got;
  // Feeding one byte at a time shows that a sample comes out only once both of its bytes have
  // arrived.
  for (char byte : bytes) {
    auto some = half.push(std::string_view(&byte, 1));
    got.insert(got.end(), some.begin(), some.end());
  }
  // For example, 0x7D7D is 32125, and half of it is 16062.5, which rounds away from zero to 16063
  // (0x3EBF); -1 becomes -0.5, which rounds to -1.
  EXPECT_THAT(got, ElementsAre(0x0505, 0x3EBF /* 16062.5 rounds away */, 0x053F /* 1342.5 */,
                               -1 /* -0.5 */, 0, 16384, -16384, 0x152F /* 5422.5 */));
  // Bytes 10 to 13 are the samples 32767 and -32768; tripled, they clip to the int16 limits.
  EXPECT_THAT(loud.push(bytes.substr(10, 4)), ElementsAre(32767, -32768));
}

TEST(SdAudio, WavDataOfOlderServers) {
  // Builds a RIFF/WAVE file with a 16-byte fmt chunk, an optional three-byte LIST chunk plus its
  // pad byte, and then the data chunk.
  auto wav = [](std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                std::uint16_t bits, std::string data, bool extra_chunk) {
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<char*>(&v), 2); };
    std::string fmt = u16(format) + u16(channels) + u32(rate) + u32(rate * channels * bits / 8) +
                      u16(static_cast<std::uint16_t>(channels * bits / 8)) + u16(bits);
    std::string body = "WAVEfmt " + u32(16) + fmt;
    if (extra_chunk) body += "LIST" + u32(3) + "abc" + std::string(1, '\0');
    body += "data" + u32(static_cast<std::uint32_t>(data.size())) + data;
    return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
  };
  // Only PCM (format 1), mono, 24000 Hz and 16 bits are accepted; the float, stereo and 22050 Hz
  // files are refused.
  EXPECT_EQ(wav_pcm_data(wav(1, 1, 24000, 16, "abcd", true)).value_or("?"), "abcd");
  EXPECT_FALSE(wav_pcm_data(wav(3, 1, 24000, 32, "abcd", false)));
  EXPECT_FALSE(wav_pcm_data(wav(1, 2, 24000, 16, "abcd", false)));
  EXPECT_FALSE(wav_pcm_data(wav(1, 1, 22050, 16, "abcd", false)));
  // A bare RIFF tag and 44 NUL bytes are both refused.
  EXPECT_FALSE(wav_pcm_data("RIFF"));
  EXPECT_FALSE(wav_pcm_data(std::string(44, '\0')));
  // A data chunk longer than the file (a stream cut short) gives what is there.
  std::string cut = wav(1, 1, 24000, 16, "abcdef", false);
  // Five of the six announced data bytes remain, and only whole 16-bit samples are returned, so
  // the odd byte is dropped and "abcd" remains.
  cut.resize(cut.size() - 1);
  EXPECT_EQ(wav_pcm_data(cut).value_or("?"), "abcd");
}

TEST(SdConfig, ModuleOptionsOverTheSettingsFile) {
  // Keys ignore case and surrounding spaces, a quoted value keeps its inner space, and comments
  // and other options such as DebugFile are skipped.
  auto options = parse_module_config(
      "# Ostrel\n  OSTRELPORT   4123  \nostrelapikey \"sk-1 2\"\nDebugFile /tmp/x\n\n");
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->port, 4123);
  EXPECT_EQ(options->api_key, "sk-1 2");
  // A port of 0, one above 65535, one that is not a number and a missing value are all rejected.
  for (std::string_view bad : {"OstrelPort 0", "OstrelPort 70000", "OstrelPort x", "OstrelPort"}) {
    EXPECT_FALSE(parse_module_config(bad)) << bad;
  }

  testing::TempDir dir;
  const auto settings = dir / "settings.json";
  EXPECT_EQ(resolve_server_address({}, settings).port, kDefaultPort);  // no file
  // Only the first line of a key file becomes the key.
  testing::write_text_file(dir / "key", "from-file\nsecond line\n");
  struct Case {
    std::string json;
    std::uint16_t port;
    std::string key;
  };
  // app_settings.api_key wins over the top-level api_key; an out-of-range or string port falls
  // back to the default; api_key_file is read when no key is given; a missing file, non-object
  // JSON or invalid JSON leave the key empty.
  const Case cases[] = {
      {R"({"app_settings": {"port": 3456, "api_key": "k1"}, "api_key": "k2"})", 3456, "k1"},
      {R"({"app_settings": {"port": 3456}, "api_key": "k2"})", 3456, "k2"},
      {R"({"app_settings": {"port": 70000}, "server": {"api_key_file": ")" +
           (dir / "key").string() + R"("}})",
       kDefaultPort, "from-file"},
      {R"({"app_settings": {"port": "3456"}, "server": {"api_key_file": "/nonexistent"}})",
       kDefaultPort, ""},
      {R"([1, 2])", kDefaultPort, ""},
      {"not json", kDefaultPort, ""},
  };
  for (const Case& c : cases) {
    testing::write_text_file(settings, c.json);
    const ServerAddress address = resolve_server_address({}, settings);
    EXPECT_EQ(address.port, c.port) << c.json;
    EXPECT_EQ(address.api_key, c.key) << c.json;
  }
  // Options from the module's config win over the settings file.
  const ServerAddress over = resolve_server_address(*options, settings);
  EXPECT_EQ(over.port, 4123);
  EXPECT_EQ(over.api_key, "sk-1 2");
}

// A listening socket on 127.0.0.1 and the connections it takes.
class Listener {
 public:
  // The zeroed address has port 0, so the kernel picks a free port, which listen_on_loopback
  // writes into port_.
  Listener() : fd_(test::listen_on_loopback(port_)) {}
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  std::uint16_t port_ = 0;  // before fd_, whose initialiser sets it
  int fd_;
};

TEST(SdSpeechClient, AConnectionTakesARequestOnlyWhileTheServerKeepsItOpenAndQuiet) {
  // A client that has never connected is not ready for a request.
  EXPECT_FALSE(SpeechClient(ServerAddress{}).ready_for_request()) << "never connected";

  struct Case {
    const char* name;
    void (*server_side)(int fd);
    bool ready;
  };
  const Case cases[] = {
      {"open and quiet", [](int) {}, true},
      {"closed by the server", [](int fd) { ::shutdown(fd, SHUT_WR); }, false},
      {"answered unasked",
       [](int fd) {
         constexpr std::string_view kTimeout = "HTTP/1.1 408 Request Timeout\r\n\r\n";
         EXPECT_EQ(::write(fd, kTimeout.data(), kTimeout.size()),
                   static_cast<ssize_t>(kTimeout.size()));
       },
       false},
  };
  Listener listener;
  // One listener serves every case; each case opens and accepts its own connection.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechClient client(ServerAddress{.port = listener.port()});
    ASSERT_TRUE(client.connect());
    const int server_side = listener.accept();
    ASSERT_GE(server_side, 0);
    c.server_side(server_side);
    // What the server did reaches the client's socket after a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 5 ms for up to five seconds until the state matches what the case expects.
    while (client.ready_for_request() != c.ready && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(client.ready_for_request(), c.ready);
    ::close(server_side);
  }
}

}  // namespace
}  // namespace ostrel::sd
