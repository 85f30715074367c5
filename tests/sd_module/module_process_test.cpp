// sd_ostrel as speech-dispatcher runs it: a child process spoken to over its
// standard input and output. Alone, it answers every exchange, malformed ones
// included, and reports a server that is not running; against the real
// server (the headless host with the stand-in model) it speaks with the
// server's samples, reports marks between pieces, and STOP ends synthesis;
// a refused request or a server that breaks off ends the message with STOP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

#include "sd_module/audio_events.h"
#include "sd_module/module_driver.h"
#include "sd_module/speech_client.h"
#include "server/server_helpers.h"
#include "support/speech_env_helpers.h"

namespace ostrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kSetDefaults =
    "SET\npitch=0\npitch_range=0\nrate=0\nvolume=100\npunctuation_mode=some\n"
    "spelling_mode=off\ncap_let_recogn=none\nvoice=MALE1\nlanguage=en\n"
    "synthesis_voice=af_heart\n.\n";

// The reply codes to each input, sent one after the other to one module.
TEST(SdModuleAlone, AnswersEveryExchangeAndSurvivesMalformedOnes) {
  testing::TempDir home;
  const std::uint16_t unused = free_port();
  testing::write_text_file(home / "ostrel.conf", "OstrelPort " + std::to_string(unused) + "\n");
  ModuleProcess module({{"XDG_DATA_HOME", (home / "data").string()}},
                       {(home / "ostrel.conf").string()});
  ASSERT_EQ(module.exchange("INIT\n"), "299 OK LOADED SUCCESSFULLY");

  struct Case {
    std::string input;
    std::vector<std::string> replies;  // the last line of each reply, in order
  };
  const Case cases[] = {
      {"AUDIO\naudio_output_method=server\n.\n",
       {"207 OK RECEIVING AUDIO SETTINGS", "203 OK AUDIO INITIALIZED"}},
      {"AUDIO\naudio_output_method=alsa\n.\n",
       {"207 OK RECEIVING AUDIO SETTINGS", "300 MODULE ERROR"}},
      {std::string(kSetDefaults), {"203 OK RECEIVING SETTINGS", "203 OK SETTINGS RECEIVED"}},
      {"SET\nrate=fast\n.\n",
       {"203 OK RECEIVING SETTINGS", "303 ERROR INVALID PARAMETER OR VALUE"}},
      {"SET\nrate\n.\n", {"203 OK RECEIVING SETTINGS", "302 ERROR BAD SYNTAX"}},
      {"LOGLEVEL\nlog_level=5\n.\n", {"207 OK RECEIVING LOGLEVEL SETTINGS", "203 OK LOGLEVEL SET"}},
      {"SPEAK\n.\n", {"202 OK RECEIVING MESSAGE", "301 ERROR CANT SPEAK"}},
      {"SPEAK\n<speak> </speak>\n.\n", {"202 OK RECEIVING MESSAGE", "301 ERROR CANT SPEAK"}},
      {"CHAR\na\nb\n.\n", {"202 OK RECEIVING MESSAGE", "305 DATA MORE THAN ONE LINE"}},
      {"SOUND_ICON\nbell\n.\n", {"202 OK RECEIVING MESSAGE", "301 ERROR CANT SPEAK"}},
      {"DEBUG ON /nonexistent/dir/log\n", {"303 CANT OPEN CUSTOM DEBUG FILE"}},
      {"DEBUG ON " + (home / "debug.log").string() + "\nDEBUG OFF\n",
       {"200 OK DEBUGGING ON", "200 OK DEBUGGING OFF"}},
      {"\n\nlist voices\n",
       {"300 ERR UNKNOWN COMMAND", "300 ERR UNKNOWN COMMAND", "300 ERR UNKNOWN COMMAND"}},
      {std::string("\x7d\x01\x02\0\xff\xfe garbage\n", 15), {"300 ERR UNKNOWN COMMAND"}},
      {std::string(200000, 'x') + "\n", {"300 ERR UNKNOWN COMMAND"}},
      {"STOP\nPAUSE\nSET\nvolume=-100\n.\n",
       {"203 OK RECEIVING SETTINGS", "203 OK SETTINGS RECEIVED"}},
  };
  for (const Case& c : cases) {
    module.send(c.input);
    for (const std::string& expected : c.replies) {
      auto got = module.reply(10s);
      ASSERT_TRUE(got) << "no reply to " << c.input.substr(0, 60);
      EXPECT_EQ(got->last(), expected) << c.input.substr(0, 60);
    }
  }

  module.send("LIST VOICES\n");
  auto voices = module.reply();
  ASSERT_TRUE(voices);
  EXPECT_EQ(voices->lines.size(), 55u);
  EXPECT_EQ(voices->lines.front(), "200-af_heart\ten-US\tfemale");
  EXPECT_THAT(voices->lines, ::testing::Contains("200-bm_george\ten-GB\tmale"));
  EXPECT_EQ(voices->last(), "200 OK VOICE LIST SENT");

  // No server on the configured port: the message ends at once (a refusal
  // would leave a client waiting for its end), the log says why, and the
  // module goes on.
  EXPECT_EQ(module.exchange("SPEAK\n"), "202 OK RECEIVING MESSAGE");
  EXPECT_EQ(module.exchange("Hello.\n.\n"), "200 OK SPEAKING");
  auto stopped = module.reply(10s);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->last(), "703 STOP");
  EXPECT_THAT(module.stderr_text(),
              HasSubstr("Ostrel's server is not running on 127.0.0.1:" + std::to_string(unused)));
  // Pitch is said to be unsupported once, however often it is asked for.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(module.exchange("SET\npitch=30\n.\n"), "203 OK RECEIVING SETTINGS");
    EXPECT_EQ(module.reply()->last(), "203 OK SETTINGS RECEIVED");
  }
  const std::string log = module.stderr_text();
  const std::size_t pitch = log.find("Pitch is not supported");
  ASSERT_NE(pitch, std::string::npos) << log;
  EXPECT_EQ(log.find("Pitch is not supported", pitch + 1), std::string::npos) << log;
  EXPECT_EQ(module.exchange("QUIT\n"), "210 OK QUIT");
  EXPECT_EQ(module.finish(), 0);
}

// A server on a real socket on 127.0.0.1 that reads each request whole,
// answers it with the bytes it is given (a refusal, or an answer that stops
// short) and closes the connection: the failures of a server that breaks.
class BrokenServer {
 public:
  BrokenServer() : fd_(listen_on_loopback(port_)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~BrokenServer() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept() that waits
    if (const int open = serving_.load(); open >= 0) ::shutdown(open, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  void answer_with(std::string bytes) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(bytes);
  }

 private:
  void serve() {
    while (true) {
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      serving_ = fd;
      if (read_request(fd)) {
        std::string answer;
        {
          std::lock_guard lock(mutex_);
          answer = answer_;
        }
        for (std::string_view left = answer; !left.empty();) {
          const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          left.remove_prefix(static_cast<std::size_t>(n));
        }
      }
      serving_ = -1;
      ::close(fd);
    }
  }

  // The headers and the Content-Length bytes of body; false if the
  // connection ends first (a connection opened ahead and never used).
  static bool read_request(int fd) {
    std::string got;
    char buffer[4096];
    while (true) {
      const std::size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = got.substr(0, end);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::size_t field = head.find("content-length:");
        const std::size_t length =
            field == std::string::npos ? 0 : std::stoul(head.substr(field + 15));
        if (got.size() >= end + 4 + length) return true;
      }
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::uint16_t port_ = 0;  // before fd_, whose initialiser sets it
  int fd_;
  std::thread thread_;
  std::atomic<int> serving_{-1};
  std::mutex mutex_;
  std::string answer_;  // guarded by mutex_
};

// However the server fails a message, the message ends with STOP, never END,
// BEGIN only if audio came before the failure, the log says why, and the
// module speaks on.
TEST(SdModuleBrokenServer, AFailedMessageEndsWithStopAndTheLogSaysWhy) {
  BrokenServer server;
  testing::TempDir home;
  testing::write_text_file(home / "ostrel.conf",
                           "OstrelPort " + std::to_string(server.port()) + "\n");
  ModuleProcess module({{"XDG_DATA_HOME", (home / "data").string()}},
                       {(home / "ostrel.conf").string()});
  ASSERT_EQ(module.exchange("INIT\n"), "299 OK LOADED SUCCESSFULLY");

  const std::string stream_head =
      "HTTP/1.1 200 OK\r\nContent-Type: audio/pcm\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunk = "12c0\r\n" + std::string(0x12c0, '\x01') + "\r\n";  // 2400 samples
  auto refusal = [](std::string_view status, std::string_view json) {
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
           "\r\n\r\n" + std::string(json);
  };
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> outline;
    std::string logged;
  };
  const Case cases[] = {
      {"no API key",
       refusal("401 Unauthorized", R"({"error":"API key required"})"),
       {"703"},
       "refused the request (401): API key required (the server requires an API key: set it "
       "as OstrelApiKey in ostrel.conf)"},
      {"any other refusal",
       refusal("503 Service Unavailable", R"({"error":{"message":"busy"}})"),
       {"703"},
       "refused the request (503): busy"},
      {"closed without an answer", "", {"703"}, "Ostrel's server gave no answer"},
      {"closed after the headers", stream_head, {"703"}, "closed the connection mid-message"},
      {"closed in the middle of the audio",
       stream_head + chunk,
       {"701", "705", "703"},
       "closed the connection mid-message"},
      {"whole", stream_head + chunk + "0\r\n\r\n", {"701", "705", "702"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer_with(c.answer);
    const std::size_t logged_before = module.stderr_text().size();
    ASSERT_EQ(module.exchange("SPEAK\n"), "202 OK RECEIVING MESSAGE");
    ASSERT_EQ(module.exchange("Hello there.\n.\n"), "200 OK SPEAKING");
    const auto events = module.events_until({"702", "703"}, 30s);
    EXPECT_EQ(event_outline(events), c.outline);
    const std::string log = module.stderr_text().substr(logged_before);
    if (c.logged.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_THAT(log, HasSubstr("sd_ostrel: The message was not spoken to its end: "));
      EXPECT_THAT(log, HasSubstr(c.logged));
    }
  }
  EXPECT_EQ(module.exchange("QUIT\n"), "210 OK QUIT");
  EXPECT_EQ(module.finish(), 0);
}

// Replaces the stand-in model with a wrapper around it that records every
// text it is given and holds a text containing "Hold here" until the file
// "release" exists.
void install_recording_model(const fs::path& data_dir, const fs::path& work) {
  const fs::path site = data_dir / "python-env" / "lib" / "python3.11" / "site-packages";
  fs::rename(site / "kokoro", site / "_standin_kokoro");
  fs::create_directories(site / "kokoro");
  std::ofstream(site / "kokoro" / "__init__.py")
      << "import os, time\n"
         "from _standin_kokoro import *\n"
         "import _standin_kokoro as _base\n"
         "WORK = "
      << json(work.string()).dump()
      << "\n"
         "class KPipeline(_base.KPipeline):\n"
         "    def __call__(self, text, *args, **kwargs):\n"
         "        with open(os.path.join(WORK, 'calls.log'), 'a') as calls:\n"
         "            calls.write(text.replace('\\n', ' ') + '\\n')\n"
         "        if 'Hold here' in text:\n"
         "            deadline = time.monotonic() + 120\n"
         "            while not os.path.exists(os.path.join(WORK, 'release')) and time.monotonic() "
         "< deadline:\n"
         "                time.sleep(0.01)\n"
         "        yield from super().__call__(text, *args, **kwargs)\n";
}

class SdModuleServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new testing::TempDir();
    work_ = new testing::TempDir();
    testing::prepare_speaking_environment(*data_ / "com.ostrel.tts");
    install_recording_model(*data_ / "com.ostrel.tts", work_->path());
    port_ = free_port();
    // The module finds this port in the settings file the host writes.
    host_ = testing::start_speaking_server(data_->path(), port_).release();
  }
  static void TearDownTestSuite() {
    delete host_;
    delete work_;
    delete data_;
  }

  std::unique_ptr<ModuleProcess> start_module() {
    auto module = std::make_unique<ModuleProcess>(
        std::map<std::string, std::string>{{"XDG_DATA_HOME", data_->path().string()}});
    EXPECT_EQ(module->exchange("INIT\n"), "299 OK LOADED SUCCESSFULLY");
    EXPECT_EQ(module->exchange("AUDIO\naudio_output_method=server\n.\n"),
              "207 OK RECEIVING AUDIO SETTINGS");
    EXPECT_EQ(module->reply()->last(), "203 OK AUDIO INITIALIZED");
    return module;
  }

  // Sends a SET block and then the message as speech-dispatcher does.
  static void speak(ModuleProcess& module, std::string_view settings, std::string_view ssml) {
    EXPECT_EQ(module.exchange(settings), "203 OK RECEIVING SETTINGS");
    EXPECT_EQ(module.reply()->last(), "203 OK SETTINGS RECEIVED");
    EXPECT_EQ(module.exchange("SPEAK\n"), "202 OK RECEIVING MESSAGE");
    EXPECT_EQ(module.exchange(std::string(ssml) + "\n.\n"), "200 OK SPEAKING");
  }

  // The server's own samples for a text: its streaming route, or the WAV of
  // /generate on a server without it.
  static std::vector<std::int16_t> server_samples(const std::string& text,
                                                  const std::string& voice) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    HttpReply reply = curl(
        {"-H", "Content-Type: application/json", "--data-binary",
         json({{"model", "kokoro"}, {"input", text}, {"voice", voice}, {"response_format", "pcm"}})
             .dump(),
         base + "/v1/audio/speech"});
    std::string pcm = reply.body;
    if (reply.status == 404) {
      reply = curl({"-H", "Content-Type: application/json", "--data-binary",
                    json({{"text", text}, {"voice", voice}}).dump(), base + "/generate"});
      pcm = std::string(sd::wav_pcm_data(reply.body).value_or(""));
    }
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 200);
    std::vector<std::int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    return samples;
  }

  static std::vector<std::string> calls() {
    std::vector<std::string> texts;
    std::ifstream in(work_->path() / "calls.log");
    for (std::string line; std::getline(in, line);) texts.push_back(line);
    return texts;
  }

  static testing::TempDir* data_;
  static testing::TempDir* work_;
  static testing::HostProcess* host_;
  static std::uint16_t port_;
};

testing::TempDir* SdModuleServer::data_ = nullptr;
testing::TempDir* SdModuleServer::work_ = nullptr;
testing::HostProcess* SdModuleServer::host_ = nullptr;
std::uint16_t SdModuleServer::port_ = 0;

TEST_F(SdModuleServer, SpeaksTheServersSamplesWithVolumeApplied) {
  auto module = start_module();
  const std::string text = "Hello there. How are you today?";
  const auto reference = server_samples(text, "af_heart");
  ASSERT_GT(reference.size(), 2400u);

  speak(*module, kSetDefaults, "<speak>" + text + "</speak>");
  auto events = module->events_until({"702", "703"});
  EXPECT_THAT(event_outline(events), ElementsAre("701", "705", "702")) << module->stderr_text();
  for (const auto& event : events) {
    if (event.code() != "705") continue;
    EXPECT_THAT(event.lines,
                ::testing::IsSupersetOf({"705-bits=16", "705-num_channels=1",
                                         "705-sample_rate=24000", "705-big_endian=0"}));
  }
  EXPECT_EQ(audio_of(events), reference);

  // Volume 0 halves every sample; a male voice type does not override the voice asked for.
  std::string quieter(kSetDefaults);
  quieter.replace(quieter.find("volume=100"), 10, "volume=0");
  speak(*module, quieter, "<speak>" + text + "</speak>");
  const auto half = audio_of(module->events_until({"702", "703"}));
  ASSERT_EQ(half.size(), reference.size());
  for (std::size_t i = 0; i < half.size(); ++i) {
    ASSERT_EQ(half[i], static_cast<std::int16_t>(std::round(reference[i] * 0.5f)))
        << "sample " << i;
  }
  EXPECT_EQ(module->exchange("QUIT\n"), "210 OK QUIT");
  EXPECT_EQ(module->finish(), 0);
}

TEST_F(SdModuleServer, IndexMarksComeBetweenTheAudioOfTheirPieces) {
  auto module = start_module();
  speak(*module, kSetDefaults,
        "<speak><mark name=\"start\"/>First part.<mark name=\"middle\"/> Second part."
        "<mark name=\"end\"/></speak>");
  const auto events = module->events_until({"702", "703"});
  EXPECT_THAT(event_outline(events),
              ElementsAre("701", "700 start", "705", "700 middle", "705", "700 end", "702"));
  const auto seen = calls();
  EXPECT_THAT(seen, ::testing::Contains("First part."));
  EXPECT_THAT(seen, ::testing::Contains("Second part."));
}

TEST_F(SdModuleServer, StopEndsTheMessageAndTheServersSynthesis) {
  // Only the streaming route speaks segment by segment; /generate speaks the
  // whole text before answering.
  const HttpReply probe = curl({"-H", "Content-Type: application/json", "--data-binary", "{}",
                                "http://127.0.0.1:" + std::to_string(port_) + "/v1/audio/speech"});
  if (probe.status == 404) GTEST_SKIP() << "this server has no streaming route";
  auto module = start_module();
  fs::remove(work_->path() / "release");
  // Whatever happens, the held segment is let go, so the host can end.
  const std::unique_ptr<void, std::function<void(void*)>> release(work_, [](void* dir) {
    std::ofstream(static_cast<testing::TempDir*>(dir)->path() / "release") << "go";
  });
  speak(*module, kSetDefaults,
        "<speak>The first sentence is spoken.\n\nHold here until released.\n\n"
        "This sentence is never spoken.\n\nNor is this one.</speak>");
  // Audio of the first sentence arrives while the second is held.
  auto begin = module->reply();
  ASSERT_TRUE(begin);
  EXPECT_EQ(begin->code(), "701");
  auto first_audio = module->reply();
  ASSERT_TRUE(first_audio);
  EXPECT_EQ(first_audio->code(), "705");

  module->send("STOP\n");
  const auto rest = module->events_until({"702", "703"}, 30s);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back().code(), "703");
  std::ofstream(work_->path() / "release") << "go";

  // The next message is spoken in full; by then a stream that went on would
  // have asked for its next segment.
  speak(*module, kSetDefaults, "<speak>Afterwards.</speak>");
  EXPECT_EQ(module->events_until({"702", "703"}).back().code(), "702");
  const auto seen = calls();
  EXPECT_THAT(seen, ::testing::Contains("Afterwards."));
  for (const auto& text : seen) EXPECT_THAT(text, ::testing::Not(HasSubstr("never spoken")));
}

TEST_F(SdModuleServer, SendsTheApiKeyOfTheSettingsFile) {
  const testing::HostReply key = host_->call("generate_api_key");
  ASSERT_TRUE(key.ok && key.ok->is_string()) << key.describe();
  auto module = start_module();
  speak(*module, kSetDefaults, "<speak>With the key.</speak>");
  EXPECT_THAT(event_outline(module->events_until({"702", "703"})), ElementsAre("701", "705", "702"))
      << module->stderr_text();

  // A key in ostrel.conf wins over the settings file's.
  testing::TempDir conf;
  testing::write_text_file(conf / "ostrel.conf", "OstrelApiKey \"ostrel-wrong\"\n");
  ModuleProcess wrong({{"XDG_DATA_HOME", data_->path().string()}},
                      {(conf / "ostrel.conf").string()});
  ASSERT_EQ(wrong.exchange("INIT\n"), "299 OK LOADED SUCCESSFULLY");
  speak(wrong, kSetDefaults, "<speak>With the wrong key.</speak>");
  // Refused: the message ends unspoken, and the log says what to fix
  // without showing the key.
  EXPECT_THAT(event_outline(wrong.events_until({"702", "703"})), ElementsAre("703"));
  const std::string log = wrong.stderr_text();
  EXPECT_THAT(log, HasSubstr("refused the request (401)"));
  EXPECT_THAT(log, HasSubstr("the API key sent was not accepted"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("ostrel-wrong")));
  ASSERT_TRUE(host_->call("clear_api_key").ok);
}

}  // namespace
}  // namespace ostrel::test
