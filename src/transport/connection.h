// What the server knows about each open connection, so that a shutdown can
// close the idle ones at once and ask busy ones to close after their answer.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "support/cancel_flag.h"

namespace ostrel {

class ConnectionTracker {
 public:
  using Id = std::uint64_t;

  // `on_shutdown` runs once, on the connection's own executor, when the server
  // shuts down while the connection is open.
  Id add(boost::asio::any_io_executor executor, std::function<void()> on_shutdown);
  void remove(Id id);
  // Runs every registered callback; later additions run theirs at once.
  void shutdown_all();
  bool shutting_down() const { return shutting_down_.load(); }

 private:
  struct Entry {
    boost::asio::any_io_executor executor;
    std::function<void()> on_shutdown;
  };
  std::mutex mutex_;
  std::atomic<bool> shutting_down_{false};
  Id next_id_ = 0;
  std::unordered_map<Id, Entry> entries_;
};

}  // namespace ostrel

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <limits>

#include "transport/connection_slots.h"

namespace ostrel {

// One accepted connection. Touched only on the single-threaded io_context it
// was accepted into.
struct ServerConnection {
  explicit ServerConnection(boost::asio::ip::tcp::socket socket) : stream(std::move(socket)) {}

  // Idle: waiting for a request, so the server may close it to make room.
  void mark_idle(bool idle) {
    if (slot) slot->mark_idle(idle);
  }

  // The connection's place in the server's count, freed after the socket is
  // closed (declared first, destroyed last); none when a test drives a session.
  std::unique_ptr<ConnectionSlot> slot;
  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;
  bool closing = false;  // the server is shutting down or needs the place
  // Raised once the client is gone (or the server gave up on it): requests of
  // this connection still waiting for work are dropped.
  std::shared_ptr<CancelFlag> gone = std::make_shared<CancelFlag>();
  // What a shutdown does to this connection in its current protocol and state.
  std::function<void()> on_close_request;
  // Keeps the server's runtime running while this connection exists, also
  // after the session coroutine has handed it to request handlers.
  std::shared_ptr<void> keep_running;
};

// The completion condition for writing an answer: the socket is offered all
// that is left at once. Asio's own conditions offer at most 64 KiB per send,
// which cuts a generated answer into many sends, each waiting for the socket.
struct WholeAnswer {
  std::size_t operator()(const boost::system::error_code& ec, std::size_t) const {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
  }
};

// How long one read or write may take; a client that sends or reads nothing
// for this long is disconnected.
inline constexpr std::chrono::seconds kIoTimeout{60};

}  // namespace ostrel
