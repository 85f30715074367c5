// Deadlines on a connection's reads and writes that measure inactivity: a
// peer that keeps moving bytes, however slowly, is never cut off; one that
// moves none for the timeout is.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <limits>

namespace ostrel {

// The inactivity timeout: 60 s, or OSTREL_SERVER_TIMEOUT_MS when set to a
// positive number of milliseconds (tests shorten it).
std::chrono::milliseconds io_timeout();

// The completion condition for writing an answer whole: the socket is offered
// all that is left at once (Asio's own conditions offer at most 64 KiB per
// send, which cuts a generated answer into many sends, each waiting for the
// socket), and the deadline starts again before each send, so it runs only
// while the peer takes nothing.
struct RenewedEachSend {
  boost::beast::tcp_stream& stream;
  std::chrono::milliseconds timeout;

  std::size_t operator()(const boost::system::error_code& ec, std::size_t) const {
    if (ec) return 0;
    stream.expires_after(timeout);
    return std::numeric_limits<std::size_t>::max();
  }
};

}  // namespace ostrel
