// The HTTP/2 session driven directly on loopback sockets, in this process, with
// small limits: what a connection may hold, how long a quiet one may stay, and
// connections reset while their requests are handled. The server runs
// degraded (no speech engine); only requests answered before synthesis are used.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include <gtest/gtest.h>

#include "host/recording_platform.h"
#include "server/api.h"
#include "server/http2_client.h"
#include "transport/sessions.h"

namespace ostrel::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view kBlankText = R"({"text":" "})";

// Serves HTTP/2 on a loopback port from one thread of this process.
class SessionServer {
 public:
  explicit SessionServer(Http2Limits limits)
      : app_(std::make_shared<RecordingPlatform>([](const PlatformRecord&) {}, dir_.path())),
        state_(std::make_shared<ApiState>(app_, std::string("not initialised in this test"))),
        limits_(std::move(limits)),
        acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        port_(acceptor_.local_endpoint().port()) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SessionServer() {
    io_.stop();
    thread_.join();
    app_.shutdown();
  }

  std::uint16_t port() const { return port_; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket =
          co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto connection = std::make_shared<ServerConnection>(std::move(socket));
      asio::co_spawn(io_, serve_http2(connection, limits_, api_handler(state_)), asio::detached);
    }
  }

  testing::TempDir dir_;
  App app_;
  std::shared_ptr<const ApiState> state_;
  Http2Limits limits_;
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::thread thread_;
};

Http2Limits limits(std::size_t streams, std::size_t body_bytes, std::size_t total_streams,
                   std::size_t total_body_bytes, std::chrono::milliseconds idle = 60s) {
  Http2Limits limits;
  limits.max_streams = streams;
  limits.max_body_bytes = body_bytes;
  limits.idle_timeout = idle;
  limits.budget = std::make_shared<RequestBudget>(total_streams, total_body_bytes);
  return limits;
}

struct QuietCase {
  std::string name;
  std::function<void(Http2Client&)> act;  // what the client does before going quiet
  bool closed;                            // the server closes the connection
};

// Deadlines measure inactivity: a connection that says nothing for the idle
// time is closed, one that keeps sending is not, however long it takes.
TEST(Http2Session, QuietConnectionsAreClosedAndSlowOnesAreNot) {
  constexpr auto kIdle = 300ms;
  SessionServer server(limits(100, 1 << 20, 1000, 1 << 24, kIdle));
  const std::vector<QuietCase> cases = {
      {"preface and SETTINGS only", [](Http2Client&) {}, true},
      {"request body left unfinished",
       [](Http2Client& client) { client.request("POST", "/generate", "{", false); }, true},
      {"answered, then quiet",
       [](Http2Client& client) {
         const auto id = client.request("GET", "/");
         client.pump_until([&] { return client.closed(id); });
         EXPECT_EQ(client.streams[id].status, 200);
       },
       true},
      {"body sent slowly for several idle times",
       [&](Http2Client& client) {
         const auto id = client.request("POST", "/generate", "", false);
         const std::string body(kBlankText);
         for (std::size_t i = 0; i < body.size(); ++i) {
           client.pump_until([] { return false; }, kIdle / 3);
           client.send_more(id, body.substr(i, 1), i + 1 == body.size());
         }
         client.pump_until([&] { return client.closed(id); });
         EXPECT_EQ(client.streams[id].status, 400);
         EXPECT_FALSE(client.server_closed);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Http2Client client(server.port());
    ASSERT_TRUE(client.connected());
    c.act(client);
    if (!c.closed) continue;
    EXPECT_TRUE(client.pump_until([&] { return client.server_closed; }, 20s));
    EXPECT_TRUE(client.goaway);
  }
}

// Streams open at once are limited per connection and across connections; a
// refused stream is reset with REFUSED_STREAM and the accepted ones are served.
TEST(Http2Session, StreamsOverTheConnectionOrTotalLimitAreRefused) {
  SessionServer server(limits(4, 1 << 20, 6, 1 << 24));
  auto open = [](Http2Client& client, int count) {
    std::vector<std::int32_t> ids;
    for (int i = 0; i < count; ++i) ids.push_back(client.request("POST", "/generate", "", false));
    return ids;
  };
  auto refused = [](Http2Client& client, const std::vector<std::int32_t>& ids) {
    int count = 0;
    for (auto id : ids)
      count += client.streams[id].closed && client.streams[id].error == NGHTTP2_REFUSED_STREAM;
    return count;
  };
  Http2Client first(server.port()), second(server.port());
  const auto first_ids = open(first, 5);
  ASSERT_TRUE(first.pump_until([&] { return refused(first, first_ids) == 1; }));
  const auto second_ids = open(second, 4);
  ASSERT_TRUE(second.pump_until([&] { return refused(second, second_ids) == 2; }));
  // Nothing else was refused, and the accepted streams are served.
  first.pump_until([] { return false; }, 200ms);
  EXPECT_EQ(refused(first, first_ids), 1);
  EXPECT_EQ(refused(second, second_ids), 2);
  for (auto id : second_ids) {
    if (!second.streams[id].closed) second.send_more(id, std::string(kBlankText), true);
  }
  ASSERT_TRUE(second.pump_until([&] {
    return std::all_of(second_ids.begin(), second_ids.end(),
                       [&](auto id) { return second.closed(id); });
  }));
  int answered = 0;
  for (auto id : second_ids) answered += second.streams[id].status == 400;
  EXPECT_EQ(answered, 2);

  // The streams of a reset connection are given back.
  first.reset_connection();
  bool accepted = false;
  for (int attempt = 0; attempt < 100 && !accepted; ++attempt) {
    const auto more = open(second, 4);
    for (auto id : more) second.send_more(id, std::string(kBlankText), true);
    second.pump_until([&] {
      return std::all_of(more.begin(), more.end(), [&](auto id) { return second.closed(id); });
    });
    accepted = refused(second, more) == 0;
    if (!accepted) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(accepted);
}

// Unfinished bodies are limited per connection and across connections; what a
// finished request buffered is given back.
TEST(Http2Session, BufferedBodyBytesAreLimitedPerConnectionAndInTotal) {
  constexpr std::size_t kPart = 200 * 1024;
  SessionServer server(limits(100, 256 * 1024, 1000, 384 * 1024));
  const std::string spaces(kPart, ' ');
  auto refused = [](Http2Client& client, std::int32_t id) {
    return client.streams[id].closed && client.streams[id].error == NGHTTP2_REFUSED_STREAM;
  };

  Http2Client first(server.port());
  const auto held = first.request("POST", "/generate", spaces, false);
  ASSERT_TRUE(first.pump_until([&] { return first.streams[held].pending.empty(); }));
  // Over what one connection may buffer.
  const auto over = first.request("POST", "/generate", spaces, false);
  EXPECT_TRUE(first.pump_until([&] { return first.closed(over); }));
  EXPECT_TRUE(refused(first, over));

  // Over what all connections together may buffer.
  Http2Client second(server.port());
  const auto crowded = second.request("POST", "/generate", spaces, false);
  EXPECT_TRUE(second.pump_until([&] { return second.closed(crowded); }));
  EXPECT_TRUE(refused(second, crowded));

  // The held body is still whole, and once answered its bytes are free again.
  first.send_more(held, std::string(kBlankText), true);
  ASSERT_TRUE(first.pump_until([&] { return first.closed(held); }));
  EXPECT_EQ(first.streams[held].status, 400);
  EXPECT_EQ(first.streams[held].body, R"({"error":"Text is required"})");
  const auto later = second.request("POST", "/generate", spaces + std::string(kBlankText));
  ASSERT_TRUE(second.pump_until([&] { return second.closed(later); }));
  EXPECT_EQ(second.streams[later].status, 400);
}

// Connections reset at every moment of their requests' handling: the session
// and the coroutines it spawned must never outlive one another's state (the
// sanitizer build turns any slip into a failure).
TEST(Http2Session, ConnectionsResetWhileTheirRequestsAreHandled) {
  SessionServer server(limits(100, 1 << 20, 1000, 1 << 24));
  for (int round = 0; round < 400; ++round) {
    Http2Client client(server.port());
    ASSERT_TRUE(client.connected());
    for (int i = 0; i < 5; ++i) client.request("POST", "/generate", std::string(kBlankText));
    if (round % 4) std::this_thread::sleep_for(std::chrono::microseconds(250 * (round % 4)));
    client.reset_connection();
  }
  Http2Client client(server.port());
  const auto id = client.request("GET", "/");
  ASSERT_TRUE(client.pump_until([&] { return client.closed(id); }));
  EXPECT_EQ(client.streams[id].status, 200);
}

// What a client sends first: the preface, SETTINGS, a finished GET / and then
// more PINGs than the server may owe answers to (nghttp2 calls that a flood).
std::string request_then_ping_flood() {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session* client = nullptr;
  nghttp2_session_client_new(&client, callbacks, nullptr);
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_submit_settings(client, NGHTTP2_FLAG_NONE, nullptr, 0);
  std::string method = ":method", get = "GET", scheme = ":scheme", http = "http",
              authority = ":authority", host = "127.0.0.1", path = ":path", root = "/";
  auto field = [](std::string& name, std::string& value) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(name.data()),
                      reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE};
  };
  const nghttp2_nv headers[] = {field(method, get), field(scheme, http), field(authority, host),
                                field(path, root)};
  nghttp2_submit_request(client, nullptr, headers, 4, nullptr, nullptr);
  std::string bytes;
  // nghttp2 sends PINGs ahead of HEADERS that are queued with them.
  auto send = [&] {
    const std::uint8_t* data = nullptr;
    while (const ssize_t size = nghttp2_session_mem_send(client, &data)) {
      if (size < 0) break;
      bytes.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    }
  };
  send();
  for (int i = 0; i < 1500; ++i) nghttp2_submit_ping(client, NGHTTP2_FLAG_NONE, nullptr);
  send();
  nghttp2_session_del(client);
  return bytes;
}

asio::awaitable<HttpResponse> answer_empty() { co_return HttpResponse{}; }

// The types of the frames after the client preface, in order.
std::vector<std::uint8_t> frame_types(std::string_view bytes) {
  std::vector<std::uint8_t> types;
  for (std::size_t at = 24; at + 9 <= bytes.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
    types.push_back(byte(3));
    at += 9 + (std::size_t{byte(0)} << 16 | std::size_t{byte(1)} << 8 | byte(2));
  }
  return types;
}

// A connection that ends in the same step that spawned work for it: the
// request's handler is spawned while the bytes are taken in, then the flood
// ends the session before that handler first runs. A spawned coroutine must
// hold the session from its spawn, or it starts on a freed one (the sanitizer
// build reports it). The bytes are handed over already read, as from HTTP/1.1,
// so the order of events does not depend on the socket.
TEST(Http2Session, WorkSpawnedAsTheConnectionEndsKeepsItsSessionAlive) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  asio::io_context io(1);
  auto connection = std::make_shared<ServerConnection>(tcp::socket(io, tcp::v4(), ends[0]));
  const std::string bytes = request_then_ping_flood();
  const auto types = frame_types(bytes);
  ASSERT_LT(std::find(types.begin(), types.end(), NGHTTP2_HEADERS),
            std::find(types.begin(), types.end(), NGHTTP2_PING))
      << "the request comes before the flood";
  connection->buffer.commit(
      asio::buffer_copy(connection->buffer.prepare(bytes.size()), asio::buffer(bytes)));
  int handled = 0;
  RequestHandler handler = [&handled](HttpRequest) {
    ++handled;
    return answer_empty();
  };
  // The handler needs no state.
  asio::co_spawn(
      io,
      serve_http2(std::move(connection), limits(100, 1 << 20, 1000, 1 << 24), std::move(handler)),
      asio::detached);
  io.run_for(10s);
  EXPECT_TRUE(io.stopped()) << "everything the connection started has ended";
  EXPECT_EQ(handled, 0) << "the request's connection was gone before its turn";
  ::close(ends[1]);
}

}  // namespace
}  // namespace ostrel::test
