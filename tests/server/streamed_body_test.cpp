// Answers whose bodies are produced while they are sent, through the real
// sessions on loopback sockets. The test hands each piece to the producer
// itself, so order is shown without timing: a piece that reached the client
// before the test released the next one was sent as it came.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "host/recording_platform.h"
#include "server/http2_client.h"
#include "server/request_log.h"
#include "transport/sessions.h"

namespace ostrel::test {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

// The pieces of one streamed answer, handed over by the test.
struct Feed {
  // The timer runs on the server's executor, so the awaits in next_piece and the cancels from
  // give() all happen on that one thread.
  explicit Feed(asio::any_io_executor executor) : wake(std::move(executor)) {}
  std::deque<BodyPiece> queue;  // touched on the server's thread only
  // Used only as a wake-up signal: next_piece parks on it and give() cancels it once a piece is
  // queued.
  asio::steady_timer wake;
  // Counts every request for a piece, including one still parked on an empty queue, so calls == 2
  // after the first piece means the session is now waiting for the second.
  std::atomic<int> calls{0};
  std::atomic<bool> released{false};  // the session let go of the body
};

// Counts the call before waiting so tests can see the session asking. It loops because a wake only
// means "look again": give() queues the piece before it cancels, on the same thread, so a wake-up
// is never lost.
asio::awaitable<BodyPiece> next_piece(std::shared_ptr<Feed> feed) {
  ++feed->calls;
  while (feed->queue.empty()) {
    // The maximum expiry means the wait never ends on its own; only a cancel from give() ends it.
    feed->wake.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    // A cancel completes the wait with an error; redirect_error puts that error in ec instead of
    // throwing, and the loop checks the queue again.
    co_await feed->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  BodyPiece piece = std::move(feed->queue.front());
  feed->queue.pop_front();
  co_return piece;
}

// Polls every 5 ms and checks the condition before the deadline, so a condition already true at
// the deadline still counts as success.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Every request is answered 200 with a body fed by the test, one feed per
// path; its completion is logged as the API logs streamed answers. Serves
// HTTP/1.x (and HTTP/2 on its preface), or HTTP/2 alone with `limits`.
class StreamServer {
 public:
  // The platform callback keeps only log-entry messages and takes mutex_, because completions()
  // reads them from the test thread. Members start in declaration order, so dir_ exists before
  // app_ uses its path, and port_ is read only after acceptor_ is bound.
  explicit StreamServer(std::optional<Http2Limits> limits = std::nullopt)
      : app_(std::make_shared<RecordingPlatform>(
            [this](const PlatformRecord& record) {
              if (record.name != "log-entry") return;
              std::lock_guard lock(mutex_);
              messages_.push_back(record.payload["message"].get<std::string>());
            },
            dir_.path())),
        limits_(std::move(limits)),
        acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        port_(acceptor_.local_endpoint().port()) {
    // The pending accept gives io_ work, so run() on the new thread keeps going until the
    // destructor stops it.
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stopping and joining first means no server handler runs while the app shuts down or while
  // members are destroyed.
  ~StreamServer() {
    io_.stop();
    thread_.join();
    app_.shutdown();
  }

  std::uint16_t port() const { return port_; }

  // Either side may create a path's feed first. The test can push before the request arrives, and
  // those pieces wait in the queue until the session asks. Both threads call this, hence the lock.
  std::shared_ptr<Feed> feed(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto& feed = feeds_[path];
    if (!feed) feed = std::make_shared<Feed>(io_.get_executor());
    return feed;
  }
  // The piece goes through io_ so the queue is only touched on the server thread. Queuing it
  // before the cancel means a parked next_piece finds it when it wakes.
  void give(const std::string& path, BodyPiece piece) {
    asio::post(io_, [feed = feed(path), piece = std::move(piece)]() mutable {
      feed->queue.push_back(std::move(piece));
      feed->wake.cancel();
    });
  }
  void push(const std::string& path, std::string bytes) {
    // An engaged optional is body data, even when empty. end() sends nullopt to finish the body,
    // and fail() sends an unexpected to report a producer error.
    give(path, BodyPiece(std::optional<std::string>(std::move(bytes))));
  }
  void end(const std::string& path) { give(path, BodyPiece(std::nullopt)); }
  void fail(const std::string& path) {
    give(path, BodyPiece(std::unexpected(std::string("the encoder failed"))));
  }

  // The request's cancel flag as the session raised it, and its Authorization.
  bool cancelled(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto found = cancels_.find(path);
    // A path that was never requested reads as not cancelled.
    return found != cancels_.end() && found->second->cancelled();
  }
  std::optional<std::string> authorization(const std::string& path) {
    std::lock_guard lock(mutex_);
    // The subscript inserts nullopt for an unknown path, so "never requested" and "no
    // Authorization" read the same.
    return authorizations_[path];
  }
  // The request log's completion entries so far ("GET /a → 200").
  std::vector<std::string> completions() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    // Keeps, in arrival order, only the messages that contain the separator that completion
    // entries carry.
    for (const auto& message : messages_)
      if (message.find("\xE2\x86\x92") != std::string::npos) found.push_back(message);
    return found;
  }

 private:
  // Copies the target into a string used as the key for every per-path map. The cancel flag and
  // Authorization are recorded before the response is returned, so a test can read them as soon as
  // the head arrives.
  asio::awaitable<HttpResponse> answer(HttpRequest request) {
    const std::string path(request.target);
    auto fed = feed(path);
    {
      std::lock_guard lock(mutex_);
      cancels_[path] = request.cancel;
      authorizations_[path] = request.authorization
                                  ? std::optional<std::string>(std::string(*request.authorization))
                                  : std::nullopt;
    }
    // The pointer is null; its deleter only raises released. The producer lambda holds a copy, so
    // the flag rises when the session destroys the last copy of the body stream.
    std::shared_ptr<void> released(nullptr, [fed](void*) { fed->released = true; });
    HttpResponse response;
    response.add_header("content-type", "audio/pcm");
    // The wrapper logs one completion entry per answer. Going by the tests, a normal end logs 200,
    // an error piece logs 500 and a raised cancel flag logs 499.
    response.body_stream =
        log_when_finished(RequestLog{app_, std::string(request.method) + " " + path}, 200,
                          request.cancel, [fed, released] { return next_piece(fed); });
    co_return response;
  }

  asio::awaitable<void> accept_loop() {
    // Each accepted connection runs in its own detached coroutine, so a stream waiting for the
    // test never blocks later accepts. Any accept error ends the loop.
    RequestHandler handler = [this](HttpRequest request) { return answer(std::move(request)); };
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket =
          co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto connection = std::make_shared<ServerConnection>(std::move(socket));
      // Limits given at construction select HTTP/2-only serving for every connection.
      if (limits_)
        asio::co_spawn(io_, serve_http2(connection, *limits_, handler), asio::detached);
      else
        asio::co_spawn(io_, serve_http1(connection, handler), asio::detached);
    }
  }

  testing::TempDir dir_;
  // Outlives the feeds, whose timers belong to it.
  asio::io_context io_{1};
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::map<std::string, std::shared_ptr<Feed>> feeds_;
  std::map<std::string, std::shared_ptr<const CancelFlag>> cancels_;
  std::map<std::string, std::optional<std::string>> authorizations_;
  App app_;
  std::optional<Http2Limits> limits_;
  tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::thread thread_;
};

// An HTTP/1.1 client on a plain socket whose answers Beast's parser decodes
// (chunk framing included) as the bytes arrive.
class Http1Client {
 public:
  // If the connect fails, fd_ is -1, and the first send then fails its assertion.
  explicit Http1Client(std::uint16_t port) : fd_(connect_loopback(port)) {}
  ~Http1Client() { close(); }
  Http1Client(const Http1Client&) = delete;
  Http1Client& operator=(const Http1Client&) = delete;

  // A fresh parser for each request, because one parser reads one message. Lifting the body limit
  // keeps large bodies from being refused. For HEAD, skip tells the parser no body follows the
  // head.
  void send(std::string_view request, bool head = false) {
    parser_.emplace();
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (head) parser_->skip(true);
    ASSERT_TRUE(send_all(fd_, request));
  }
  // Can be called repeatedly; the destructor calls it too.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Feeds the parser until `done` holds, the answer fails or ends, or `limit` passes.
  bool read_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Stops once the condition holds, the parser has an error, or the message is complete.
    while (!done() && !error && !parser_->is_done()) {
      // Buffered bytes are parsed before reading again. pending_ keeps bytes past the end of one
      // message for the next request's parser.
      if (!pending_.empty()) {
        const std::size_t used = parser_->put(asio::buffer(pending_), error);
        pending_.erase(0, used);
        // need_more only means the parser wants more bytes, so it is cleared. If nothing was used,
        // the loop goes on to read; any other result is checked again at the top of the loop.
        if (error == http::error::need_more) {
          error = {};
          if (used > 0) continue;
        } else {
          continue;
        }
      }
      // Checked only after the buffer is used up, so bytes that arrived before a close are still
      // parsed.
      if (closed || std::chrono::steady_clock::now() >= deadline) break;
      pollfd waiting{fd_, POLLIN, 0};
      // A short 20 ms poll so the deadline and the condition are checked often.
      if (::poll(&waiting, 1, 20) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // On a close or error, put_eof lets the parser finish a body that the close ends, or report
      // partial_message when the body was cut.
      if (n <= 0) {
        closed = true;
        parser_->put_eof(error);
        continue;
      }
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    // Reaching the end or the deadline without the condition returns false.
    return done();
  }
  bool read_header() {
    return read_until([this] { return parser_->is_header_done(); });
  }
  bool read_body(std::size_t size) {
    return read_until([this, size] { return body().size() >= size; });
  }
  bool read_all() {
    return read_until([this] { return parser_->is_done(); });
  }

  const http::response<http::string_body>& answer() const { return parser_->get(); }
  const std::string& body() const { return parser_->get().body(); }

  // Public so tests can check how an answer ended.
  boost::system::error_code error;
  bool closed = false;

 private:
  int fd_;
  std::string pending_;
  std::optional<http::response_parser<http::string_body>> parser_;
};

// Each header in extra must end with CRLF; the final CRLF ends the head.
std::string get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Checks that the answer is chunked with no Content-Length, and that each piece reaches the client
// before the test gives the next one.
TEST(StreamedBody, Http1SendsEachPieceAsAChunkAndKeepsTheConnection) {
  StreamServer server;
  Http1Client client(server.port());
  client.send(get("/a", "Authorization: Bearer sk-1\r\n"));
  ASSERT_TRUE(client.read_header()) << client.error.message();
  EXPECT_EQ(client.answer().result_int(), 200);
  EXPECT_TRUE(client.answer().chunked());
  EXPECT_EQ(client.answer().count(http::field::content_length), 0u);
  EXPECT_EQ(server.authorization("/a"), "Bearer sk-1");

  server.push("/a", "one");
  ASSERT_TRUE(client.read_body(3));
  EXPECT_EQ(client.body(), "one");
  server.push("/a", "");  // skipped, not sent as an early last chunk
  server.push("/a", std::string(100000, 'x'));
  ASSERT_TRUE(client.read_body(100003));
  EXPECT_FALSE(client.answer().count(http::field::content_length));
  server.end("/a");
  ASSERT_TRUE(client.read_all()) << client.error.message();
  EXPECT_EQ(client.body(), "one" + std::string(100000, 'x'));
  // Waited for, because the body stream is dropped on the server thread after the last chunk goes
  // out.
  EXPECT_TRUE(wait_until([&] { return server.feed("/a")->released.load(); }));
  // Four calls: "one", the empty piece, the large piece and the end marker.
  EXPECT_EQ(server.feed("/a")->calls, 4);

  // The same connection serves the next request.
  client.send(get("/b"));
  ASSERT_TRUE(client.read_header());
  server.push("/b", "two");
  server.end("/b");
  ASSERT_TRUE(client.read_all()) << client.error.message();
  EXPECT_EQ(client.body(), "two");
  EXPECT_FALSE(client.closed);
  // /b sent no Authorization, so it reads as nullopt.
  EXPECT_EQ(server.authorization("/b"), std::nullopt);
  // Completion entries arrive through the platform callback, so the test waits for both.
  EXPECT_TRUE(wait_until([&] { return server.completions().size() == 2; }));
  EXPECT_EQ(server.completions(),
            (std::vector<std::string>{"GET /a \xE2\x86\x92 200", "GET /b \xE2\x86\x92 200"}));
}

TEST(StreamedBody, Http1HeadGetsTheHeadOnlyAndTheStreamIsNotCalled) {
  StreamServer server;
  Http1Client client(server.port());
  client.send("HEAD /h HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true);
  ASSERT_TRUE(client.read_all()) << client.error.message();
  EXPECT_EQ(client.answer().result_int(), 200);
  // Nothing follows the head: the next answer parses from its first byte.
  client.send(get("/after"));
  server.push("/after", "ok");
  server.end("/after");
  ASSERT_TRUE(client.read_all()) << client.error.message();
  EXPECT_EQ(client.body(), "ok");
  // The HEAD answer still went through answer(), which created the /h feed, but next_piece was
  // never called.
  EXPECT_EQ(server.feed("/h")->calls, 0);
}

// With HTTP/1.0 there is no chunking and no length, so the body can only be ended by closing. The
// server does so even though keep-alive was asked for, and it does not echo keep-alive.
TEST(StreamedBody, Http10GetsThePiecesAsTheyComeAndTheCloseEndsThem) {
  StreamServer server;
  const int fd = connect_loopback(server.port());
  ASSERT_TRUE(send_all(fd, "GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  server.push("/old", "one");
  std::string received;
  // Ending on "one" before "two" is given shows the piece was sent as it came. MSG_DONTWAIT keeps
  // each check from blocking.
  ASSERT_TRUE(wait_until([&] {
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    return received.ends_with("\r\n\r\none");
  })) << received;
  server.push("/old", "two");
  server.end("/old");
  received += receive_until_closed(fd);
  ::close(fd);
  EXPECT_TRUE(received.starts_with("HTTP/1.0 200 OK\r\n")) << received;
  EXPECT_TRUE(received.ends_with("\r\n\r\nonetwo")) << received;
  EXPECT_EQ(received.find("Transfer-Encoding"), std::string::npos);
  EXPECT_EQ(received.find("Content-Length"), std::string::npos);
  EXPECT_EQ(received.find("keep-alive"), std::string::npos);
}

// A cut answer is never taken for a whole one: an error piece closes the
// connection without the last chunk.
TEST(StreamedBody, Http1ErrorPieceClosesWithoutTheLastChunk) {
  StreamServer server;
  Http1Client client(server.port());
  client.send(get("/e"));
  server.push("/e", "one");
  ASSERT_TRUE(client.read_body(3));
  server.fail("/e");
  // The result is ignored: a cut answer never completes, so read_all returns false.
  client.read_all();
  EXPECT_TRUE(client.closed);
  EXPECT_EQ(client.error, http::error::partial_message);
  EXPECT_EQ(client.body(), "one");
  EXPECT_TRUE(wait_until([&] { return server.completions().size() == 1; }));
  EXPECT_EQ(server.completions(), std::vector<std::string>{"GET /e \xE2\x86\x92 500"});
}

// The client leaving mid-stream raises the request's cancel flag; the piece
// being produced is awaited, and the stream is not called again.
TEST(StreamedBody, Http1ClientLeavingStopsTheStream) {
  StreamServer server;
  Http1Client client(server.port());
  client.send(get("/gone"));
  server.push("/gone", "one");
  ASSERT_TRUE(client.read_body(3));
  // Two calls means the session has taken "one" and is parked waiting for the next piece.
  ASSERT_TRUE(wait_until([&] { return server.feed("/gone")->calls == 2; }));
  client.close();
  ASSERT_TRUE(wait_until([&] { return server.cancelled("/gone"); }));
  // Completes the awaited piece; after that the session must drop the stream without a third call.
  server.push("/gone", "two");
  ASSERT_TRUE(wait_until([&] { return server.feed("/gone")->released.load(); }));
  EXPECT_EQ(server.feed("/gone")->calls, 2);
  EXPECT_EQ(server.completions(), std::vector<std::string>{"GET /gone \xE2\x86\x92 499"});
}

TEST(StreamedBody, Http2StreamsProceedIndependently) {
  StreamServer server;
  Http2Client client(server.port());
  ASSERT_TRUE(client.connected());
  const auto a = client.request("GET", "/a", "", true, "", {{"authorization", "Bearer k"}});
  const auto b = client.request("GET", "/b", "", true, "");
  // Captures id and text by value, so each returned condition stays valid after the lambda that
  // built it returns.
  auto body_is = [&](std::int32_t id, const std::string& text) {
    return [&client, id, text] { return client.streams[id].body == text; };
  };
  server.push("/a", "a1");
  ASSERT_TRUE(client.pump_until(body_is(a, "a1")));
  server.push("/b", "b1");
  ASSERT_TRUE(client.pump_until(body_is(b, "b1")));
  // One stream ends while the other waits for its producer.
  server.push("/a", "a2");
  server.end("/a");
  // /a ends while /b is still parked in its producer, and /b stays open.
  ASSERT_TRUE(client.pump_until([&] { return client.closed(a); }));
  EXPECT_EQ(client.streams[a].body, "a1a2");
  EXPECT_EQ(client.streams[a].error, NGHTTP2_NO_ERROR);
  EXPECT_FALSE(client.closed(b));
  // A piece larger than the flow-control window goes out in several frames.
  const std::string large(300000, 'y');
  server.push("/b", large);
  server.end("/b");
  ASSERT_TRUE(client.pump_until([&] { return client.closed(b); }));
  EXPECT_EQ(client.streams[b].status, 200);
  EXPECT_EQ(client.streams[b].body, "b1" + large);
  EXPECT_EQ(server.authorization("/a"), "Bearer k");
  EXPECT_EQ(server.authorization("/b"), std::nullopt);

  // HEAD: the head alone, the stream never called.
  const auto head = client.request("HEAD", "/h", "", true, "");
  ASSERT_TRUE(client.pump_until([&] { return client.closed(head); }));
  EXPECT_EQ(client.streams[head].status, 200);
  EXPECT_EQ(client.streams[head].body, "");
  EXPECT_EQ(server.feed("/h")->calls, 0);
}

TEST(StreamedBody, Http2ErrorPieceAndResetStreamEndOnlyTheirStream) {
  StreamServer server;
  Http2Client client(server.port());
  const auto failing = client.request("GET", "/e", "", true, "");
  const auto reset = client.request("GET", "/r", "", true, "");
  server.push("/e", "one");
  server.push("/r", "one");
  ASSERT_TRUE(client.pump_until([&] {
    return client.streams[failing].body == "one" && client.streams[reset].body == "one";
  }));
  server.fail("/e");
  ASSERT_TRUE(client.pump_until([&] { return client.closed(failing); }));
  // An error piece resets only its own stream, with INTERNAL_ERROR.
  EXPECT_EQ(client.streams[failing].error, NGHTTP2_INTERNAL_ERROR);

  // The client resets the other stream while its next piece is produced.
  ASSERT_TRUE(wait_until([&] { return server.feed("/r")->calls == 2; }));
  client.reset_stream(reset);
  ASSERT_TRUE(wait_until([&] { return server.cancelled("/r"); }));
  server.push("/r", "two");
  ASSERT_TRUE(wait_until([&] { return server.feed("/r")->released.load(); }));
  EXPECT_EQ(server.feed("/r")->calls, 2);

  // The connection serves on.
  const auto later = client.request("GET", "/later", "", true, "");
  // Ending with no pieces gives an empty body with status 200.
  server.end("/later");
  ASSERT_TRUE(client.pump_until([&] { return client.closed(later); }));
  EXPECT_EQ(client.streams[later].status, 200);
  EXPECT_FALSE(client.server_closed);
  auto completions = server.completions();
  // Sorted, because the streams' completion entries may be logged in any order.
  std::sort(completions.begin(), completions.end());
  EXPECT_EQ(completions,
            (std::vector<std::string>{"GET /e \xE2\x86\x92 500", "GET /later \xE2\x86\x92 200",
                                      "GET /r \xE2\x86\x92 499"}));
}

// A producer that takes longer than the idle time between pieces is not idleness.
TEST(StreamedBody, Http2IdleTimeoutWaitsForAProducer) {
  Http2Limits limits;
  // Four such periods pass during the 800 ms pump below, while the producer is parked.
  limits.idle_timeout = 200ms;
  limits.budget = std::make_shared<RequestBudget>(100, 1 << 20);
  StreamServer server(limits);
  Http2Client client(server.port());
  const auto id = client.request("GET", "/slow", "", true, "");
  server.push("/slow", "one");
  ASSERT_TRUE(client.pump_until([&] { return client.streams[id].body == "one"; }));
  // The condition never holds, so this only pumps for 800 ms; the server must not close the
  // connection.
  client.pump_until([] { return false; }, 800ms);
  EXPECT_FALSE(client.server_closed);
  server.push("/slow", "two");
  server.end("/slow");
  ASSERT_TRUE(client.pump_until([&] { return client.closed(id); }));
  EXPECT_EQ(client.streams[id].body, "onetwo");
  // Idle once the answer is out.
  EXPECT_TRUE(client.pump_until([&] { return client.server_closed; }));
}

}  // namespace
}  // namespace ostrel::test
