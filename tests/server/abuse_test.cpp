// A speaking server (prepared environment, stand-in model) under real clients
// and bad input over real sockets: successful generations over HTTP/1.1 and
// HTTP/2, concurrent generations while health answers, malformed and oversized
// requests, chunked bodies, clients that stop mid-request or mid-response and
// slow clients. After each case the server must still answer correctly.
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "server/http2_client.h"
#include "server/server_helpers.h"
#include "support/speech_env_helpers.h"
#include "support/utf8.h"

namespace ostrel::test {
namespace {

struct RawReply {
  int status = 0;  // 0: no answer
  std::string head;
  std::string body;
};

// The first response in `bytes`.
RawReply parse_raw(const std::string& bytes) {
  RawReply reply;
  const auto end = bytes.find("\r\n\r\n");
  if (!bytes.starts_with("HTTP/1.1 ") || end == std::string::npos) return reply;
  reply.status = std::stoi(bytes.substr(9, 3));
  reply.head = bytes.substr(0, end);
  reply.body = bytes.substr(end + 4);
  return reply;
}

// A host with a prepared speaking environment in `data` and a running server
// on `port`; `extra_env` is added to its environment.
testing::HostProcess* start_speaking_host(
    const testing::TempDir& data, std::uint16_t port,
    std::map<std::string, std::optional<std::string>> extra_env = {}) {
  testing::prepare_speaking_environment(data / "com.ostrel.tts");
  return testing::start_speaking_server(data.path(), port, {.voice = "bf_emma", .speed = 1.25},
                                        std::move(extra_env))
      .release();
}

class AbusedServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new testing::TempDir();
    port_ = free_port();
    host_ = start_speaking_host(*data_, port_);
  }
  static void TearDownTestSuite() {
    delete host_;
    delete data_;
  }

  static std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The API log entries from `from` on, once `count` of them are there.
  static std::vector<json> api_entries(std::size_t from, std::size_t count) {
    std::size_t seen = 0;
    host_->wait_line(
        [&](const json& line) {
          if (line.value("event", "") == "log-entry" && line["payload"]["category"] == "Api")
            ++seen;
          return seen >= count;
        },
        60s, from);
    std::vector<json> entries;
    for (const auto& entry : host_->events("log-entry", from)) {
      if (entry["category"] == "Api") entries.push_back(entry);
    }
    return entries;
  }

  // The entries of POST /generate requests from `from` on, once `count` of
  // them are there; entries of earlier requests that trail in are left out.
  static std::vector<json> generation_entries(std::size_t from, std::size_t count) {
    auto relevant = [](const json& entry) {
      const std::string message = entry.value("message", "");
      return entry["category"] == "Api" &&
             (message.starts_with("POST /generate") || message.starts_with("TTS generation"));
    };
    std::size_t seen = 0;
    host_->wait_line(
        [&](const json& line) {
          if (line.value("event", "") == "log-entry" && relevant(line["payload"])) ++seen;
          return seen >= count;
        },
        60s, from);
    std::vector<json> entries;
    for (const auto& entry : host_->events("log-entry", from)) {
      if (relevant(entry)) entries.push_back(entry);
    }
    return entries;
  }

  // The server still answers health correctly.
  static void expect_healthy() {
    const HttpReply health = curl({url("/")});
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, R"({"status":"ok","version":"0.1.0"})");
  }

  static void expect_wav(const std::string& body) {
    ASSERT_GT(body.size(), 44u);
    EXPECT_EQ(body.substr(0, 4), "RIFF");
    EXPECT_EQ(body.substr(8, 4), "WAVE");
    EXPECT_EQ(body.substr(24, 4), std::string("\xc0\x5d\x00\x00", 4)) << "24000 Hz";
  }

  static inline testing::TempDir* data_ = nullptr;
  static inline testing::HostProcess* host_ = nullptr;
  static inline std::uint16_t port_ = 0;
};

TEST_F(AbusedServer, GenerationReturnsTheWavAndLogsItsFourEntries) {
  for (const std::string protocol : {"--http1.1", "--http2-prior-knowledge"}) {
    SCOPED_TRACE(protocol);
    const std::size_t from = host_->mark();
    const HttpReply reply = curl({protocol, "-H", "Content-Type: application/json", "--data-binary",
                                  R"({"text":"Hello from the server."})", url("/generate")});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "audio/wav");
    EXPECT_EQ(reply.header("content-disposition"), "attachment; filename=\"speech.wav\"");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    expect_wav(reply.body);
    const auto entries = api_entries(from, 4);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0]["message"], "POST /generate");
    EXPECT_EQ(entries[1]["message"], "TTS generation requested");
    EXPECT_EQ(entries[1]["details"], "text: \"Hello from the server.\", voice: None, speed: None");
    // Voice and speed come from the settings.
    EXPECT_EQ(entries[2]["message"],
              "TTS generation successful: " + std::to_string(reply.body.size()) +
                  " bytes, voice=bf_emma, speed=1.25");
    EXPECT_EQ(entries[3]["message"], "POST /generate \u2192 200");
    EXPECT_EQ(entries[3]["level"], "Info");
  }
  EXPECT_TRUE(
      curl({url("/status")})
          .body.starts_with(
              R"({"status":"ok","version":"0.1.0","tts_initialized":true,"tts_error":null,)"));
}

// Generations are serialised by the interpreter lock; health and status are
// answered while they wait.
TEST_F(AbusedServer, ConcurrentGenerationsAllSucceedWhileHealthAnswers) {
  constexpr int kGenerations = 6;
  const std::string text =
      "This sentence is long enough to keep the speech engine busy for a moment. "
      "And here is a second one, so that the generations overlap.";
  const std::size_t from = host_->mark();
  std::vector<HttpReply> replies(kGenerations);
  std::vector<std::thread> clients;
  for (int i = 0; i < kGenerations; ++i) {
    clients.emplace_back([&, i] {
      replies[i] = curl({i % 2 ? "--http2-prior-knowledge" : "--http1.1", "-H",
                         "Content-Type: application/json", "--data-binary",
                         json({{"text", text}}).dump(), url("/generate")});
    });
  }
  // Once the first generation runs, ask for health and status.
  host_->wait_line(
      [](const json& line) {
        return line.value("event", "") == "log-entry" &&
               line["payload"]["message"] == "TTS generation requested";
      },
      60s, from);
  const HttpReply health = curl({url("/")});
  const HttpReply status = curl({"--http2-prior-knowledge", url("/status")});
  for (auto& client : clients) client.join();

  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(status.status, 200);
  for (const auto& reply : replies) {
    EXPECT_EQ(reply.status, 200);
    expect_wav(reply.body);
  }
  // The health answer was logged before the last generation completed.
  const auto entries = api_entries(from, 4 * kGenerations + 4);
  std::ptrdiff_t health_done = -1, last_generation = -1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]["message"] == "GET / \u2192 200") health_done = static_cast<std::ptrdiff_t>(i);
    if (entries[i]["message"].get<std::string>().starts_with("TTS generation successful: ")) {
      last_generation = static_cast<std::ptrdiff_t>(i);
    }
  }
  EXPECT_GE(health_done, 0);
  EXPECT_LT(health_done, last_generation);
}

struct RawCase {
  std::string name;
  std::string request;
  int status;              // expected status of the first answer
  std::string body_start;  // the answer's body begins with this
};

std::string chunked(const std::string& body, std::size_t piece) {
  std::string out;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string post(const std::string& headers, const std::string& body) {
  return "POST /generate HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
         "application/json\r\n" +
         headers + "\r\n" + body;
}

TEST_F(AbusedServer, BadRequestsGetTheirAnswerAndTheServerKeepsServing) {
  const std::string big(3 * 1024 * 1024, 'a');
  const std::string nested(200000, '[');
  const std::vector<RawCase> cases = {
      {"garbage request line", "HELLO THERE\r\n\r\n", 400, ""},
      {"binary noise",
       std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(500, '\x00'),
       400, ""},
      {"oversized header",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(100 * 1024, 'x') + "\r\n\r\n",
       431, ""},
      {"bad Content-Length",
       "POST /generate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n", 400, ""},
      {"body over the limit with Content-Length",
       post("Content-Length: " + std::to_string(big.size()) + "\r\n", big), 413,
       "Failed to buffer the request body: "},
      {"body over the limit, chunked",
       post("Transfer-Encoding: chunked\r\n", chunked(big, 64 * 1024)), 413,
       "Failed to buffer the request body: "},
      {"oversized body announced, client waits for 100 Continue",
       post("Content-Length: 3000000\r\nExpect: 100-continue\r\n", ""), 413,
       "Failed to buffer the request body: "},
      {"chunked body", post("Transfer-Encoding: chunked\r\n", chunked(R"({"text":"  "})", 3)), 400,
       R"({"error":"Text is required"})"},
      {"invalid UTF-8 inside JSON", post("Content-Length: 13\r\n", "{\"text\":\"\xff\xfe\"}"), 400,
       "Failed to parse the request body as JSON: "},
      {"wrong types", post("Content-Length: 27\r\n", R"({"text":["a"],"speed":true})"), 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"deeply nested arrays",
       post("Content-Length: " + std::to_string(nested.size()) + "\r\n", nested), 400,
       "Failed to parse the request body as JSON: "},
      {"absolute-form target",
       "GET http://t/status?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 200,
       R"({"status":"ok")"},
      // A trailer field too long for the parser's field table.
      {"chunked trailer field over 64 KiB, body read",
       post("Transfer-Encoding: chunked\r\n", "0\r\nX: " + std::string(70000, 'x') + "\r\n\r\n"),
       400, "Failed to buffer the request body: "},
      {"chunked trailer field over 64 KiB, body drained",
       "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " +
           std::string(70000, 'x') + "\r\n\r\n",
       404, ""},
      {"chunked trailer name over 64 KiB",
       "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" +
           std::string(70000, 'x') + ": v\r\n\r\n",
       404, ""},
      // Another hop would read a body here that this one reads as the next
      // request; neither may be served.
      {"chunked not the last transfer coding",
       "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked, identity\r\n\r\n"
       "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       400, ""},
      {"transfer coding without chunked",
       "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\nGET /x "
       "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       400, ""},
      {"chunked twice in one field",
       "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked, "
       "chunked\r\n\r\n0\r\n\r\n",
       400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string received = raw_exchange(port_, c.request, 15s);
    const RawReply reply = parse_raw(received);
    EXPECT_EQ(reply.status, c.status) << reply.head;
    EXPECT_TRUE(reply.body.starts_with(c.body_start)) << reply.body.substr(0, 200);
    // Refusals quote parts of the request; what they send back is text.
    EXPECT_TRUE(is_valid_utf8(reply.body)) << reply.body.substr(0, 200);
    // One answer, then the connection is closed: nothing after the bad
    // request is taken as a request of its own.
    EXPECT_EQ(received.find("HTTP/1.1 ", 1), std::string::npos) << received.substr(0, 400);
    expect_healthy();
  }
}

TEST_F(AbusedServer, PipelinedRequestsAreAnsweredInOrder) {
  const std::string reply = raw_exchange(
      port_,
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nHEAD /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "DELETE /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const auto first = reply.find("HTTP/1.1 200");
  const auto second = reply.find("HTTP/1.1 200", first + 1);
  const auto third = reply.find("HTTP/1.1 405");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_NE(third, std::string::npos);
  EXPECT_LT(second, third);
}

TEST_F(AbusedServer, ClientsThatLeaveEarlyOrCrawlAffectNoOneElse) {
  // Gone in the middle of a body: the body cannot be buffered.
  {
    const std::size_t from = host_->mark();
    const int fd = connect_loopback(port_);
    send_all(fd, post("Content-Length: 1000\r\n", R"({"text":)"));
    ::close(fd);
    const auto entries = generation_entries(from, 2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["message"], "POST /generate \u2192 400");
  }
  // Gone before the generated answer is written: the request still ends and
  // is logged, served if its generation had begun, else dropped.
  {
    const std::size_t from = host_->mark();
    const int fd = connect_loopback(port_);
    const std::string body = R"({"text":"Nobody will hear this."})";
    send_all(fd, post("Content-Length: " + std::to_string(body.size()) + "\r\n", body));
    ::close(fd);
    const auto entries = generation_entries(from, 4);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[3]["message"] == "POST /generate \u2192 200" ||
                entries[3]["message"] == "POST /generate \u2192 499")
        << entries[3];
  }
  // Gone in the middle of an HTTP/2 connection preface and after half a frame.
  raw_exchange(port_, "PRI * HTTP/2.0\r\n\r\nSM", 200ms);
  raw_exchange(port_, std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00\x12\x04", 28), 200ms);
  // Garbage after the HTTP/2 preface ends only that connection.
  raw_exchange(port_, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + std::string(64, '\xff'), 2s);

  // A slow client, one byte at a time, while another client is served.
  const std::string request =
      "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const int slow = connect_loopback(port_);
  std::atomic<bool> done{false};
  std::thread crawler([&] {
    for (char c : request) {
      send_all(slow, std::string(1, c));
      std::this_thread::sleep_for(20ms);
    }
    done = true;
  });
  expect_healthy();
  crawler.join();
  const RawReply slow_reply = parse_raw(receive_until_closed(slow));
  ::close(slow);
  EXPECT_TRUE(done);
  EXPECT_EQ(slow_reply.status, 200);
  EXPECT_TRUE(slow_reply.body.starts_with(R"({"status":"ok")"));

  // A reader that never reads a large answer does not hold up others.
  const int stalled = connect_loopback(port_);
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send_all(stalled, many.substr(0, 64 * 1024));
  expect_healthy();
  ::close(stalled);
  expect_healthy();
}

// HTTP/2 connections closed or reset at every moment of their requests'
// handling: the session must outlive every coroutine spawned for it (under the
// sanitizer build a slip kills the server, and health goes unanswered).
TEST_F(AbusedServer, Http2ConnectionsEndWhileTheirRequestsAreHandled) {
  // Closed right after the requests: the answers are written while the
  // connection ends.
  for (int round = 0; round < 100; ++round) {
    Http2Client client(port_);
    ASSERT_TRUE(client.connected());
    for (int i = 0; i < 5; ++i) client.request("GET", "/");
    client.finish_sending();
    client.pump_until([&] { return client.server_closed; }, 5s);
  }
  // Blank texts are answered at once, spoken ones after a generation: the
  // resets fall before, between and after the answers.
  const std::vector<std::string> bodies = {R"({"text":" "})", R"({"text":"Hi."})"};
  for (int round = 0; round < 300; ++round) {
    Http2Client client(port_);
    ASSERT_TRUE(client.connected());
    for (int i = 0; i < 5; ++i) client.request("POST", "/generate", bodies[(round + i) % 2]);
    if (round % 21) std::this_thread::sleep_for(std::chrono::milliseconds(round % 21));
    client.reset_connection();
  }
  expect_healthy();
}

// The server's deadline measures inactivity: a client that reads a large
// answer steadily gets all of it, however long the whole answer takes.
TEST(SlowReader, GetsAllOfALargeAnswer) {
  testing::TempDir data;
  const std::uint16_t port = free_port();
  // A deadline of a few seconds, which the whole answer outlasts; the socket
  // waits for its send buffer to drain by half before it takes more, which
  // takes the reader below a second.
  std::unique_ptr<testing::HostProcess> host(
      start_speaking_host(data, port, {{"OSTREL_SERVER_TIMEOUT_MS", "4000"}}));
  std::string text;
  for (int i = 0; i < 50; ++i)
    text += "The quick brown fox jumps over the lazy dog near the river bank today. ";
  // Slow speech: about 20 MB of audio, many times what the socket buffers hold.
  const std::string body = json({{"text", text}, {"speed", 0.5}}).dump();

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 16 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(send_all(fd,
                       "POST /generate HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                       "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body));
  // About 2 MB/s until the server closes.
  std::string received;
  char buffer[32 * 1024];
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 120000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    if (received.size() > 64 * 1024) std::this_thread::sleep_for(16ms);
  }
  ::close(fd);
  const RawReply reply = parse_raw(received);
  ASSERT_EQ(reply.status, 200) << reply.head;
  const auto length = reply.head.find("\r\nContent-Length: ");
  ASSERT_NE(length, std::string::npos);
  const std::size_t announced = std::stoul(reply.head.substr(length + 18));
  EXPECT_GT(announced, 12u * 1024 * 1024);
  EXPECT_EQ(reply.body.size(), announced);
}

}  // namespace
}  // namespace ostrel::test
