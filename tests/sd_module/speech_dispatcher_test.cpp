// The module inside Debian's own speech-dispatcher, as a user enables it: a
// private configuration that adds it, a PulseAudio daemon with a null sink
// for speech-dispatcher to play into, and spd-say as the client. What the
// sink's monitor records is compared with the server's samples.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "sd_module/speech_client.h"
#include "server/server_helpers.h"
#include "support/speech_env_helpers.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

// A program run in the background with its output in a file; ended with
// SIGTERM (then SIGKILL) when the test is done with it.
class Background {
 public:
  // The child sends stdout and stderr to `output`, which is created or truncated with mode 0600,
  // adds `env` to what it inherits and runs argv[0] found on PATH, exiting 127 if exec fails. The
  // parent only keeps the pid and does not wait for readiness, so callers poll for a socket.
  Background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const fs::path& output) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      // setenv runs in the child only, so the test process's environment is left as it was.
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> args;
      // execvp takes non-const pointers; the strings in `argv` outlive the call, and the array
      // ends with a null pointer as exec requires.
      for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  // Destruction stops the child, so a failed ASSERT in SetUp still ends the daemons.
  ~Background() { stop(); }
  // stop() can be called more than once: after the child is reaped pid_ is -1 and later calls
  // return at once. SIGTERM gets up to 300 × 10 ms = 3 s, then SIGKILL and a blocking wait, so the
  // child is reaped either way.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // -1 means there is nothing to stop.
  pid_t pid_ = -1;
};

// A command's exit status and output, run with `env` added, bounded by `timeout`.
struct Ran {
  // -1 when the shell did not exit normally; `timeout` itself exits 124 when the limit is hit.
  int status;
  std::string output;
};
// Builds one shell line, with env entries as single-quoted prefix assignments and the command
// under `timeout`. For example, {HOME: /h}, "spd-say -L" and 60 give "HOME='/h' timeout 60 spd-say
// -L > '<scratch>/ran.out' 2>&1". Both streams go to one file that each call overwrites.
Ran run(const std::string& command, const std::map<std::string, std::string>& env,
        const fs::path& scratch, int timeout_seconds = 60) {
  std::string line;
  for (const auto& [name, value] : env) line += name + "='" + value + "' ";
  line += "timeout " + std::to_string(timeout_seconds) + " " + command + " > '" +
          (scratch / "ran.out").string() + "' 2>&1";
  const int raw = std::system(line.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, testing::read_text_file(scratch / "ran.out")};
}

// Polls up to 1000 × 10 ms = 10 s; the result is a final existence check, so a file that appears
// at the last moment still counts.
bool wait_for_file(const fs::path& file) {
  for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
  return fs::exists(file);
}

// Reads the bytes as 16-bit samples in host byte order; an odd trailing byte is dropped, and
// memcpy avoids reading unaligned int16 values.
std::vector<std::int16_t> samples_of(std::string_view bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// [begin, end) of each run of at least 48 samples that are not zero.
std::vector<std::pair<std::size_t, std::size_t>> sound_stretches(
    const std::vector<std::int16_t>& samples) {
  // Zero samples count as silence. For example, 0, 0, then fifty non-zero samples, then 0 gives
  // the one stretch [2, 52); a run of 47 non-zero samples would be skipped.
  std::vector<std::pair<std::size_t, std::size_t>> stretches;
  std::size_t i = 0;
  while (i < samples.size()) {
    while (i < samples.size() && samples[i] == 0) ++i;
    const std::size_t begin = i;
    while (i < samples.size() && samples[i] != 0) ++i;
    if (i - begin >= 48) stretches.emplace_back(begin, i);
  }
  return stretches;
}

// One server serves the whole suite; each test gets its own directory, PulseAudio daemon and
// speech-dispatcher.
class SpeechDispatcher : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new testing::TempDir();
    testing::prepare_speaking_environment(*data_ / "com.ostrel.tts");
    port_ = free_port();
    host_ = testing::start_speaking_server(
                data_->path(), port_, {},
                {{"OSTREL_STANDIN_SEGMENTS_LOG", (*data_ / "segments.log").string()}})
                .release();
  }
  static void TearDownTestSuite() {
    delete host_;
    delete data_;
  }

  // PulseAudio must be up before speech-dispatcher starts, because speech-dispatcher plays through
  // the socket named in PULSE_SERVER.
  void SetUp() override {
    fs::create_directories(dir_ / "run");
    // XDG_RUNTIME_DIR is expected to be accessible only to its owner.
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "conf" / "modules");
    fs::create_directories(dir_ / "modules");
    fs::create_directories(dir_ / "logs");
    fs::copy_file(fs::path(OSTREL_SOURCE_DIR) / "config" / "speechd" / "ostrel.conf",
                  dir_ / "conf" / "modules" / "ostrel.conf");
    // The link's name matches the second argument of AddModule, and speech-dispatcher looks for it
    // in the directory given with -m.
    fs::create_symlink(OSTREL_SD_MODULE_BIN, dir_ / "modules" / "sd_ostrel");
    testing::write_text_file(dir_ / "conf" / "speechd.conf",
                             "AudioOutputMethod \"pulse\"\n"
                             "AddModule \"ostrel\" \"sd_ostrel\" \"ostrel.conf\"\n"
                             "DefaultModule ostrel\n"
                             "DefaultVolume 100\n"
                             "LogLevel 4\n");
    // Every child gets these variables, so PulseAudio and speech-dispatcher sockets live inside
    // this test's directory.
    env_ = {{"HOME", (dir_ / "home").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"XDG_DATA_HOME", data_->path().string()},
            {"PULSE_SERVER", "unix:" + (dir_ / "run" / "pulse.sock").string()},
            {"SPEECHD_ADDRESS", "unix_socket:" + (dir_ / "run" / "speechd.sock").string()}};
    // The null sink uses the same rate, channel count and sample format as the recorder and the
    // reference below, so samples can be compared one for one.
    pulse_ = std::make_unique<Background>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                 "--use-pid-file=no", "--log-target=stderr", "-L",
                                 "module-null-sink sink_name=ostrel_test rate=24000 channels=1 "
                                 "format=s16le",
                                 "-L",
                                 "module-native-protocol-unix socket=" +
                                     (dir_ / "run" / "pulse.sock").string() + " auth-anonymous=1"},
        env_, dir_ / "pulse.log");
    // The socket file appears once PulseAudio is listening; on a timeout its log is shown.
    ASSERT_TRUE(wait_for_file(dir_ / "run" / "pulse.sock"))
        << testing::read_text_file(dir_ / "pulse.log");
    // Configuration, modules, logs, socket and pid file all come from this test's directory.
    speechd_ = std::make_unique<Background>(
        std::vector<std::string>{"speech-dispatcher", "-s", "-t", "0", "-C",
                                 (dir_ / "conf").string(), "-m", (dir_ / "modules").string(), "-L",
                                 (dir_ / "logs").string(), "-c", "unix_socket", "-S",
                                 (dir_ / "run" / "speechd.sock").string(), "-P",
                                 (dir_ / "run" / "speechd.pid").string()},
        env_, dir_ / "speechd.out");
    ASSERT_TRUE(wait_for_file(dir_ / "run" / "speechd.sock"))
        << testing::read_text_file(dir_ / "speechd.out");
  }
  // speech-dispatcher is PulseAudio's client, so it is stopped first.
  void TearDown() override {
    speechd_.reset();
    pulse_.reset();
  }

  // Only the last 6000 characters of both logs are kept for failure messages; with 10000
  // characters, for example, the text from 4000 on is returned.
  std::string logs() {
    std::string text;
    for (const auto& name : {"ostrel.log", "speech-dispatcher.log"}) {
      if (fs::exists(dir_ / "logs" / name)) text += testing::read_text_file(dir_ / "logs" / name);
    }
    return text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
  }

  static testing::TempDir* data_;
  static testing::HostProcess* host_;
  static std::uint16_t port_;
  testing::TempDir dir_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Background> pulse_;
  std::unique_ptr<Background> speechd_;
};

testing::TempDir* SpeechDispatcher::data_ = nullptr;
testing::HostProcess* SpeechDispatcher::host_ = nullptr;
std::uint16_t SpeechDispatcher::port_ = 0;

TEST_F(SpeechDispatcher, ListsTheVoicesAndPlaysTheServersSamples) {
  const Ran voices = run("spd-say -o ostrel -L", env_, dir_.path());
  ASSERT_EQ(voices.status, 0) << voices.output << logs();
  EXPECT_THAT(voices.output, ::testing::ContainsRegex("af_heart +en-US +female"));
  EXPECT_THAT(voices.output, ::testing::ContainsRegex("zm_yunyang +zh +male"));
  // One line per voice, each ending in a newline.
  EXPECT_EQ(std::count(voices.output.begin(), voices.output.end(), '\n'), 55) << voices.output;

  // The server's samples for the text, as the module asks for them.
  const std::string text = "Hello there.";
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);
  // The streaming route is tried first; on 404 the PCM is taken from the WAV that /generate
  // returns.
  HttpReply api = curl({"-H", "Content-Type: application/json", "--data-binary",
                        json({{"model", "kokoro"},
                              {"input", text},
                              {"voice", "af_heart"},
                              {"response_format", "pcm"}})
                            .dump(),
                        base + "/v1/audio/speech"});
  std::string pcm = api.body;
  if (api.status == 404) {
    api = curl({"-H", "Content-Type: application/json", "--data-binary",
                json({{"text", text}, {"voice", "af_heart"}}).dump(), base + "/generate"});
    pcm = std::string(sd::wav_pcm_data(api.body).value_or(""));
  }
  ASSERT_EQ(api.status, 200);
  const auto reference = samples_of(pcm);
  // More than 4800 samples is more than 0.2 s at 24000 Hz.
  ASSERT_GT(reference.size(), 4800u);

  // parec records the sink's monitor as raw samples in the reference's format.
  Background recorder(
      {"parec", "-d", "ostrel_test.monitor", "--format=s16le", "--rate=24000", "--channels=1",
       "--raw", "--latency-msec=20", (dir_ / "recorded.raw").string()},
      env_, dir_ / "parec.log");
  std::this_thread::sleep_for(300ms);  // the recorder connects before anything plays
  const Ran said = run("spd-say -o ostrel -y af_heart -w '" + text + "'", env_, dir_.path());
  ASSERT_EQ(said.status, 0) << said.output << logs();
  std::this_thread::sleep_for(500ms);  // the sink's last buffer reaches the monitor
  // The recording is ended before the file is read.
  recorder.stop();

  const auto recorded = samples_of(testing::read_text_file(dir_ / "recorded.raw"));
  // Played in real time on a loaded machine, the sink may run dry and insert
  // silence, and PulseAudio may drop or rewrite a few samples as it catches
  // up. So the recording's sound is looked for in the server's samples in
  // windows of 10 ms, exactly and in order, and the windows found must make
  // up most of the reference's sound: no other audio matches sample for sample.
  constexpr std::size_t kWindow = 96;
  // `from` only moves forward past each match, so windows must appear in the reference in order; a
  // window that is not found is counted in `missing` and does not move `from`.
  std::size_t found_samples = 0, missing = 0;
  auto from = reference.begin();
  for (const auto& [begin, end] : sound_stretches(recorded)) {
    // Only whole windows are checked. A 250-sample stretch, for example, gives windows at 0 and
    // 96, and its last 58 samples are skipped.
    for (std::size_t at = begin; at + kWindow <= end; at += kWindow) {
      const auto window = recorded.begin() + static_cast<std::ptrdiff_t>(at);
      const auto found = std::search(from, reference.end(), window, window + kWindow);
      if (found == reference.end()) {
        ++missing;
        continue;
      }
      from = found + kWindow;
      found_samples += kWindow;
    }
  }
  // The reference's sound is measured the same way, ignoring its silent gaps.
  std::size_t sound = 0;
  for (const auto& [begin, end] : sound_stretches(reference)) sound += end - begin;
  // At least 80 percent, kept in integers: with 10000 samples of sound, at least 8000 must be
  // found.
  EXPECT_GE(found_samples * 10, sound * 8)
      << found_samples << " of " << sound << " samples of sound recorded as the server made them; "
      << missing << " windows not found\n"
      << logs();
}

// The module reaches the dictionary through the server; a hand edit of the
// file counts without a restart.
TEST_F(SpeechDispatcher, SpeaksWithThePronunciationDictionary) {
  // The file goes into the shared server's data directory, and the old segments log is removed so
  // only this message's texts are checked.
  testing::write_text_file(*data_ / "com.ostrel.tts" / "pronunciations.json",
                           R"({"entries":[{"match":"Ostrel","say":"Oss trel"}]})");
  fs::remove(*data_ / "segments.log");
  const Ran said = run("spd-say -o ostrel -y af_heart -w 'Ostrel reads aloud.'", env_, dir_.path());
  ASSERT_EQ(said.status, 0) << said.output << logs();
  EXPECT_THAT(testing::read_text_file(*data_ / "segments.log"), HasSubstr("Oss trel reads aloud."))
      << logs();
  // The server is shared by the suite, so the dictionary is removed before the next test.
  fs::remove(*data_ / "com.ostrel.tts" / "pronunciations.json");
}

// The port is appended to the module's configuration, and speech-dispatcher is restarted so it
// starts the module with that file.
TEST_F(SpeechDispatcher, ServerNotRunningEndsTheMessageInsteadOfHanging) {
  // The module's configuration names a port nothing listens on.
  std::ofstream(dir_ / "conf" / "modules" / "ostrel.conf", std::ios::app)
      << "OstrelPort " << free_port() << "\n";
  speechd_.reset();
  // The old socket is removed so wait_for_file waits for the new daemon's socket, not the stale
  // file.
  fs::remove(dir_ / "run" / "speechd.sock");
  speechd_ = std::make_unique<Background>(
      std::vector<std::string>{"speech-dispatcher", "-s", "-t", "0", "-C", (dir_ / "conf").string(),
                               "-m", (dir_ / "modules").string(), "-L", (dir_ / "logs").string(),
                               "-c", "unix_socket", "-S", (dir_ / "run" / "speechd.sock").string(),
                               "-P", (dir_ / "run" / "speechd.pid").string()},
      env_, dir_ / "speechd.out");
  ASSERT_TRUE(wait_for_file(dir_ / "run" / "speechd.sock"));
  // The 30-second limit turns a hang into exit status 124 instead of a stuck test.
  const Ran said = run("spd-say -o ostrel -w 'Nobody hears this.'", env_, dir_.path(), 30);
  EXPECT_EQ(said.status, 0) << "124 is the timeout: spd-say waited for good\n" << logs();
  EXPECT_THAT(logs(), HasSubstr("Ostrel's server is not running on 127.0.0.1:"));
}

}  // namespace
}  // namespace ostrel::test
