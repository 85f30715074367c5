// Drives the real HTTP sessions: each input is sent over a fresh connected
// socket pair to serve_http1 (which hands over to HTTP/2 on its preface), as
// the server's accept loop would, and the answer is read until the server
// closes. A socket pair rather than loopback TCP: hundreds of connections a
// second would use up the ephemeral ports with connections in TIME_WAIT. The API behind it has no
// speech engine: its one-time initialisation has failed, so /generate answers at once with an error
// instead of loading Python.
#pragma once

#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "python_env/bootstrap.h"
#include "server/api.h"
#include "transport/connection.h"
#include "transport/sessions.h"
#include "tts/bridge.h"

namespace ostrel::fuzz {

namespace asio = boost::asio;
using asio::ip::tcp;

inline asio::awaitable<Result<PythonEnv>> no_speech_engine(App) {
  co_return fail("no speech engine in the fuzzer");
}

inline asio::awaitable<void> settle_initialisation(App app) {
  (void)co_await ensure_initialized_with(std::move(app), &no_speech_engine);
}

// The server's side: a failure ends only this connection.
inline asio::awaitable<void> serve(std::shared_ptr<ServerConnection> connection,
                                   std::shared_ptr<const ApiState> state) {
  try {
    co_await serve_http1(std::move(connection), api_handler(std::move(state)));
  } catch (const std::exception&) {
  }
}

// The client's side: all of the input, then the end of its sending half.
inline asio::awaitable<void> send_all(std::shared_ptr<tcp::socket> client, std::string input) {
  boost::system::error_code ec;
  co_await asio::async_write(*client, asio::buffer(input),
                             asio::redirect_error(asio::use_awaitable, ec));
  client->shutdown(tcp::socket::shutdown_send, ec);
}

inline asio::awaitable<void> read_all(std::shared_ptr<tcp::socket> client) {
  std::string sink(64 * 1024, '\0');
  for (;;) {
    boost::system::error_code ec;
    co_await client->async_read_some(asio::buffer(sink),
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
}

class SessionDriver {
 public:
  SessionDriver() {
    quiet_console();
    App app = recording_app(scratch_dir());
    asio::co_spawn(io_, settle_initialisation(app), asio::detached);
    io_.run();
    io_.restart();
    state_ = std::make_shared<const ApiState>(std::move(app), std::nullopt);
  }

  void serve_bytes(std::string input) {
    int ends[2];
    require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "a socket pair");
    auto client = std::make_shared<tcp::socket>(io_, tcp::v4(), ends[0]);
    auto connection = std::make_shared<ServerConnection>(tcp::socket(io_, tcp::v4(), ends[1]));
    asio::co_spawn(io_, serve(std::move(connection), state_), asio::detached);
    asio::co_spawn(io_, send_all(client, std::move(input)), asio::detached);
    asio::co_spawn(io_, read_all(client), asio::detached);
    // An exception that escapes a handler here would have ended the server's thread.
    io_.run();
    io_.restart();
  }

 private:
  asio::io_context io_;
  std::shared_ptr<const ApiState> state_;
};

}  // namespace ostrel::fuzz
