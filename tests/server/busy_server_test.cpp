// A speaking server whose stand-in engine records every text it is given and
// holds "hold:<name>" texts until the test creates the file <name>: what waits
// for the one Python worker, in which order, and what never reaches it.
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "server/http2_client.h"
#include "server/server_helpers.h"
#include "support/speech_env_helpers.h"
#include "tts/generation_queue.h"

namespace ostrel::test {
namespace {

// Replaces the stand-in model with one that records and holds.
void install_recording_model(const fs::path& data_dir, const fs::path& work) {
  // The path of the kokoro package inside the prepared Python environment; truncating and
  // rewriting its __init__.py means the worker imports the script below in its place.
  const fs::path model =
      data_dir / "python-env" / "lib" / "python3.11" / "site-packages" / "kokoro" / "__init__.py";
  // Each call first appends its text as one line to calls.log in the work directory, so the log
  // keeps the order in which texts reached the engine even while one is held. A text starting with
  // "hold:" then polls every 10 ms, for at most 120 s, until the file named by the rest of the
  // text exists. Every call yields one chunk of 2400 zero samples. The JSON dump of the path
  // doubles as a quoted Python string.
  std::ofstream(model, std::ios::trunc)
      << "import os, time\n"
         "import numpy as np\n"
         "WORK = "
      << json(work.string()).dump()
      << "\n"
         "class KModel:\n"
         "    def __init__(self, **_ignored):\n"
         "        pass\n"
         "    def to(self, device):\n"
         "        return self\n"
         "    def eval(self):\n"
         "        return self\n"
         "class KPipeline:\n"
         "    def __init__(self, lang_code='a', **_ignored):\n"
         "        pass\n"
         "    def __call__(self, text, voice=None, speed=1, split_pattern=None):\n"
         "        with open(os.path.join(WORK, 'calls.log'), 'a') as calls:\n"
         "            calls.write(text + '\\n')\n"
         "        if text.startswith('hold:'):\n"
         "            release = os.path.join(WORK, text[5:])\n"
         "            deadline = time.monotonic() + 120\n"
         "            while not os.path.exists(release) and time.monotonic() < deadline:\n"
         "                time.sleep(0.01)\n"
         "        yield text, text, np.zeros(2400, dtype=np.float32)\n";
}

// One server, one data directory and one engine are shared by every test in the suite, so each
// test relies on SetUp clearing calls.log and on its own release file names ("window", "queue",
// "leaving").
class BusyServer : public ::testing::Test {
 protected:
  // The recording model is installed after prepare_speaking_environment, so its script overwrites
  // the kokoro package prepared there, and before the server starts, so the worker imports it.
  static void SetUpTestSuite() {
    data_ = new testing::TempDir();
    work_ = new testing::TempDir();
    testing::prepare_speaking_environment(*data_ / "com.ostrel.tts");
    install_recording_model(*data_ / "com.ostrel.tts", work_->path());
    port_ = free_port();
    // release() moves the host out of its owner into the raw static pointer; TearDownTestSuite
    // deletes it.
    host_ = testing::start_speaking_server(data_->path(), port_).release();
  }
  static void TearDownTestSuite() {
    // The host is deleted before the directories, so the server stops before its data directory
    // and the engine's work directory are removed.
    delete host_;
    delete work_;
    delete data_;
  }
  // The release files of earlier tests are kept; only the log is removed, so calls() counts this
  // test's engine calls alone.
  void SetUp() override { fs::remove(work_->path() / "calls.log"); }

  static std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The texts the engine was given, in order.
  static std::vector<std::string> calls() {
    // If calls.log does not exist yet, the stream fails to open and the result is empty.
    std::vector<std::string> texts;
    std::ifstream in(work_->path() / "calls.log");
    for (std::string line; std::getline(in, line);) texts.push_back(line);
    return texts;
  }
  // Polls the log every 10 ms for up to 60 s and matches whole lines. Seeing a "hold:" text here
  // means the worker has started on it and stays busy until release().
  static bool wait_for_call(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto seen = calls();
      if (std::find(seen.begin(), seen.end(), text) != seen.end()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Creating this file ends the engine's wait for "hold:<name>".
  static void release(const std::string& name) { std::ofstream(work_->path() / name) << "go"; }

  // Starts generating `text` with curl on a thread of its own.
  static std::thread generate_in_background(const std::string& text, HttpReply& reply) {
    // The lambda captures reply by reference, so the caller must keep reply alive and join the
    // returned thread before reading it.
    return std::thread([text, &reply] {
      reply = curl({"-H", "Content-Type: application/json", "--data-binary",
                    json({{"text", text}}).dump(), url("/generate")});
    });
  }

  // The generation of a text of this many bytes is in line for the worker:
  // the console line written once it is, with the default speed resolved (the
  // window's request log line, written before, says "speed=None").
  static void wait_until_queued(std::size_t text_length) {
    // Only the length tells the generations apart. For example, "api request 22" has 14 bytes, so
    // this waits for "speed=1, text_len=14\n". The texts in each test are given distinct lengths
    // for this reason.
    EXPECT_TRUE(host_->wait_stderr("speed=1, text_len=" + std::to_string(text_length) + "\n", 60s));
  }

  // These are created in SetUpTestSuite and live for the whole suite.
  static inline testing::TempDir* data_ = nullptr;
  static inline testing::TempDir* work_ = nullptr;
  static inline testing::HostProcess* host_ = nullptr;
  static inline std::uint16_t port_ = 0;
};

TEST_F(BusyServer, TheWindowsGenerationGoesBeforeWaitingApiGenerations) {
  HttpReply held, replies[3];
  std::vector<std::thread> clients;
  clients.push_back(generate_in_background("hold:window", held));
  // The worker must be busy before anything else arrives; otherwise the next generation would
  // start at once instead of waiting.
  ASSERT_TRUE(wait_for_call("hold:window"));
  const std::vector<std::string> api_texts = {"api request 1", "api request 22", "api request 333"};
  for (std::size_t i = 0; i < api_texts.size(); ++i) {
    clients.push_back(generate_in_background(api_texts[i], replies[i]));
    // Waiting until each generation is queued before sending the next fixes the order of the three
    // API generations in line.
    wait_until_queued(api_texts[i].size());
  }
  const std::string window_text = "the window speaks first";
  // The window's generation comes through a host command rather than HTTP and joins the line after
  // all three API generations.
  const int id = host_->send_command("generate_tts", {{"text", window_text}});
  wait_until_queued(window_text.size());
  release("window");

  const auto answer = host_->wait_reply(id, 60s);
  EXPECT_TRUE(answer.ok) << answer.describe();
  for (auto& client : clients) client.join();
  EXPECT_EQ(held.status, 200);
  for (const auto& reply : replies) EXPECT_EQ(reply.status, 200);
  const auto seen = calls();
  // Five calls are expected: the held text, the window's text and the three API texts. Only the
  // first two positions are checked, so the order among the API texts is left open.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], "hold:window");
  EXPECT_EQ(seen[1], window_text);
}

TEST_F(BusyServer, AFullQueueAnswers503WithRetryAfter) {
  constexpr std::size_t kOver = 3;
  Http2Client client(port_);
  // Every request is a separate stream on one HTTP/2 connection.
  const auto holding = client.request("POST", "/generate", json({{"text", "hold:queue"}}).dump());
  ASSERT_TRUE(wait_for_call("hold:queue"));
  std::vector<std::int32_t> waiting;
  // While the worker is held, the cap admits kMaxWaitingApiGenerations of these streams, and the
  // kOver (3) beyond it are refused.
  for (std::size_t i = 0; i < kMaxWaitingApiGenerations + kOver; ++i) {
    waiting.push_back(client.request("POST", "/generate", json({{"text", "queued"}}).dump()));
  }
  auto busy = [&] {
    std::size_t count = 0;
    for (auto id : waiting) count += client.closed(id) && client.streams[id].status == 503;
    return count;
  };
  // The refusals must arrive while the worker is still held, not after the line drains.
  EXPECT_TRUE(client.pump_until([&] { return busy() == kOver; }));
  release("queue");
  // The time limit is 120 s because the held call and every admitted generation have to run before
  // all streams close.
  ASSERT_TRUE(client.pump_until(
      [&] {
        return client.closed(holding) && std::all_of(waiting.begin(), waiting.end(),
                                                     [&](auto id) { return client.closed(id); });
      },
      120s));

  EXPECT_EQ(client.streams[holding].status, 200);
  // The count is still kOver after draining, so no admitted stream was refused later.
  EXPECT_EQ(busy(), kOver);
  for (auto id : waiting) {
    const auto& stream = client.streams[id];
    if (stream.status == 503) {
      EXPECT_EQ(stream.retry_after, "5");
      EXPECT_EQ(stream.body, R"({"error":"Too many generations are waiting, try again later"})");
    } else {
      EXPECT_EQ(stream.status, 200);
    }
  }
  // The engine saw the held text plus one call per admitted stream; refused streams never reached
  // it.
  EXPECT_EQ(calls().size(), 1 + kMaxWaitingApiGenerations);
}

// Reset streams, reset connections and closed HTTP/1.1 connections: their
// generations are dropped before they reach the engine.
TEST_F(BusyServer, GenerationsOfClientsThatLeftNeverReachTheEngine) {
  // Event scans below start at this mark, so log entries from earlier tests are not counted.
  const std::size_t from = host_->mark();
  HttpReply held;
  std::thread holder = generate_in_background("hold:leaving", held);
  ASSERT_TRUE(wait_for_call("hold:leaving"));

  Http2Client streams(port_);
  const std::string reset_text = "a stream that is reset";
  const auto reset = streams.request("POST", "/generate", json({{"text", reset_text}}).dump());
  streams.pump_until([] { return false; }, 0ms);
  wait_until_queued(reset_text.size());
  // The stream is reset only after its generation is queued, so the generation is already waiting
  // when its client leaves.
  streams.reset_stream(reset);

  {
    // Because reset_connection sets fd_ to -1, the destructor at the end of this block does not
    // close the socket a second time.
    Http2Client connection(port_);
    const std::string text = "a connection that is reset, and so on";
    connection.request("POST", "/generate", json({{"text", text}}).dump());
    wait_until_queued(text.size());
    connection.reset_connection();
  }
  {
    const std::string text = "an HTTP/1.1 client that hangs up here";
    const std::string body = json({{"text", text}}).dump();
    // A plain socket sends a complete HTTP/1.1 request with Content-Length, then closes without
    // reading any answer.
    const int fd = connect_loopback(port_);
    send_all(fd,
             "POST /generate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
             "application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
    wait_until_queued(text.size());
    ::close(fd);
  }
  // Each API generation that queues drops the waiting ones whose clients have
  // left; queue another until all three are seen dropped.
  auto cancellations = [&] {
    // Counts the cancellation entries logged since `from`.
    std::size_t count = 0;
    for (const auto& entry : host_->events("log-entry", from)) {
      count += entry["message"] == "TTS generation cancelled: the client closed the connection";
    }
    return count;
  };
  // At most ten probes are sent, and sending stops once all three cancellations are logged.
  std::vector<HttpReply> probes(10);
  std::vector<std::thread> probing;
  for (std::size_t i = 0; i < probes.size() && cancellations() < 3; ++i) {
    probing.push_back(generate_in_background("probe", probes[i]));
    // Waits up to 500 ms for a third cancellation line after `from`. The counter n lives in the
    // mutable lambda, so it only counts across the lines of one wait.
    host_->wait_line(
        [n = 0](const json& line) mutable {
          n += line.value("event", "") == "log-entry" &&
               line["payload"]["message"] ==
                   "TTS generation cancelled: the client closed the connection";
          return n >= 3;
        },
        500ms, from);
  }
  EXPECT_EQ(cancellations(), 3u);
  release("leaving");
  holder.join();
  for (auto& probe : probing) probe.join();
  EXPECT_EQ(held.status, 200);
  for (std::size_t i = 0; i < probing.size(); ++i) EXPECT_EQ(probes[i].status, 200);

  const auto seen = calls();
  // The engine saw the held text and the probes, and none of the three texts whose clients left.
  EXPECT_EQ(seen.size(), 1 + probing.size());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "probe"),
            static_cast<std::ptrdiff_t>(probing.size()));
  std::size_t cancelled = 0, logged = 0;
  for (const auto& entry : host_->events("log-entry", from)) {
    cancelled += entry["message"] == "TTS generation cancelled: the client closed the connection" &&
                 entry["level"] == "Warning";
    // Each dropped generation is also logged as its request, with status 499.
    logged += entry["message"] == "POST /generate \u2192 499";
  }
  EXPECT_EQ(cancelled, 3u);
  EXPECT_EQ(logged, 3u);
}

}  // namespace
}  // namespace ostrel::test
