// The HTTP/1.1 session driven directly over a connected socket pair, with no
// server around it (as a fuzzer drives it): whatever bytes arrive, the
// session answers, ends by itself, and nothing escapes the runtime.
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include <gtest/gtest.h>

#include "host/recording_platform.h"
#include "server/api.h"
#include "server/server_helpers.h"
#include "transport/sessions.h"

namespace ostrel::test {
namespace {

namespace asio = boost::asio;

// ended becomes true only if serve_http1 returns, which lets the test tell a session that finished
// apart from one left suspended when io.run() returns.
asio::awaitable<void> serve(std::shared_ptr<ServerConnection> connection,
                            std::shared_ptr<const ApiState> state, bool& ended) {
  co_await serve_http1(std::move(connection), api_handler(std::move(state)));
  ended = true;
}

TEST(Http1Session, HostileBytesEndOnlyTheirConnection) {
  testing::TempDir dir;
  App app(std::make_shared<RecordingPlatform>([](const PlatformRecord&) {}, dir.path()));
  const auto state = std::make_shared<const ApiState>(app, std::string("not ready"));
  // 70000 bytes is more than 64 KiB (65536), for the two trailer cases.
  const std::string long_value(70000, 'x');
  struct Case {
    std::string name;
    std::string bytes;
    std::string answer;  // the start of all that the session sends
  };
  const std::vector<Case> cases = {
      {"trailer field over 64 KiB",
       "GET /x HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " +
           long_value + "\r\n\r\n",
       "HTTP/1.1 404 "},
      {"trailer name over 64 KiB",
       "GET /x HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" +
           long_value + ": v\r\n\r\n",
       "HTTP/1.1 404 "},
      {"chunked not the last coding",
       "GET / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked, gzip\r\n\r\nGET / "
       "HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 "},
      {"another host's name", "GET / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 421 "},
  };
  // Each case gets a fresh socket pair and io_context, so one hostile input cannot affect the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    asio::io_context io(1);
    asio::ip::tcp::socket socket(io);
    // fds[0] becomes the session's socket; the test acts as the peer on fds[1].
    socket.assign(asio::ip::tcp::v4(), fds[0]);
    bool ended = false;
    asio::co_spawn(io, serve(std::make_shared<ServerConnection>(std::move(socket)), state, ended),
                   asio::detached);
    // The peer writes on its own thread while io.run() drives the session. shutdown(SHUT_WR) then
    // gives the session end of input after the bytes.
    std::thread peer([&] {
      send_all(fds[1], c.bytes);
      ::shutdown(fds[1], SHUT_WR);
    });
    // run() returns once the single spawned session ends and no work is left, so a session that
    // never ends hangs the test here.
    EXPECT_NO_THROW(io.run());
    peer.join();
    EXPECT_TRUE(ended);
    // Reads everything the session wrote, up to its close, within 5 s.
    const std::string answer = receive_until_closed(fds[1], 5s);
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer.substr(0, 200);
    // Searching from position 1 skips the first status line, so any second answer fails, for
    // example one to the GET pipelined after the rejected chunked, gzip request.
    EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos) << "one answer only";
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace ostrel::test
