#include "wyoming/service.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <map>

#include "core/logger.h"
#include "wyoming/event.h"

namespace ostrel::wyoming {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

// Built outside the coroutines: GCC 12 miscompiles braced JSON initialisers
// inside a coroutine body.
std::string busy_event() {
  return encode_event("error", {{"text",
                                 "The service is busy: every connection is speaking; "
                                 "try again in a moment"},
                                {"code", kErrorBusy}});
}

}  // namespace

struct Service::Impl : std::enable_shared_from_this<Service::Impl> {
  Impl(App a, int fd, ConnectionOptions o) : app(std::move(a)), acceptor(io), options(o) {
    boost::system::error_code ec;
    acceptor.assign(tcp::v4(), fd, ec);
    if (ec) ::close(fd);
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
  asio::awaitable<void> refuse(tcp::socket socket);
  // Closes the connection that has waited longest for its peer; false when
  // every connection is busy answering.
  bool make_room();
  void close_all();

  App app;
  asio::io_context io{1};
  // Held until shutdown; each connection holds the context too, so it keeps
  // running while a connection waits for speech from the Python worker.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> running{
      io.get_executor()};
  tcp::acceptor acceptor;
  ConnectionOptions options;
  bool stopping = false;  // touched on io only
  std::uint64_t next_id = 0;
  struct Open {
    beast::tcp_stream* stream;
    std::shared_ptr<CancelFlag> gone;
    ConnectionActivity* activity;
    bool closing = false;  // asked to make room, not gone yet
  };
  std::map<std::uint64_t, Open> open;
};

asio::awaitable<void> Service::Impl::accept_loop() {
  auto self = shared_from_this();
  asio::steady_timer pause(io);
  while (!stopping) {
    boost::system::error_code ec;
    tcp::socket socket =
        co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (stopping || ec == asio::error::operation_aborted || !acceptor.is_open()) break;
    if (ec) {
      // Out of descriptors or memory: wait for connections to end rather than spin.
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (open.size() >= kMaxConnections && !make_room()) {
      asio::co_spawn(io, refuse(std::move(socket)), asio::detached);
      continue;
    }
    asio::co_spawn(io, serve(std::move(socket)), asio::detached);
  }
}

bool Service::Impl::make_room() {
  // Those asked before still count until they are gone; they make room too.
  std::size_t closing = 0;
  for (const auto& [id, connection] : open) closing += connection.closing ? 1 : 0;
  if (open.size() - closing < kMaxConnections) return true;
  Open* oldest = nullptr;
  auto better = [](const Open& a, const Open* b) {
    if (b == nullptr) return true;
    // A connection between streamed chunks goes only when no other waits.
    if (a.activity->mid_stream != b->activity->mid_stream) return !a.activity->mid_stream;
    return a.activity->waiting_since < b->activity->waiting_since;
  };
  for (auto& [id, connection] : open) {
    if (connection.closing || !connection.activity->waiting_for_peer) continue;
    if (better(connection, oldest)) oldest = &connection;
  }
  if (oldest == nullptr) return false;
  oldest->closing = true;
  oldest->gone->cancel();
  boost::system::error_code ignored;
  oldest->stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
  oldest->stream->cancel();
  return true;
}

asio::awaitable<void> Service::Impl::refuse(tcp::socket socket) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(socket));
  stream.expires_after(std::chrono::seconds(5));
  const std::string busy = busy_event();
  boost::system::error_code ec;
  co_await asio::async_write(stream, asio::buffer(busy),
                             asio::redirect_error(asio::use_awaitable, ec));
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> Service::Impl::serve(tcp::socket socket) {
  auto self = shared_from_this();
  auto guard = asio::make_work_guard(io);
  beast::tcp_stream stream(std::move(socket));
  auto gone = std::make_shared<CancelFlag>();
  ConnectionActivity activity;
  const auto id = next_id++;
  open.emplace(id, Open{&stream, gone, &activity});
  co_await serve_connection(stream, app, gone, options, activity);
  open.erase(id);
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

void Service::Impl::close_all() {
  stopping = true;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  for (auto& [id, connection] : open) {
    connection.gone->cancel();
    connection.stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
    connection.stream->cancel();
  }
  running.reset();
}

Service::Service(App app, int listen_fd, ConnectionOptions options)
    : impl_(std::make_shared<Impl>(std::move(app), listen_fd, options)) {}

Service::~Service() = default;

void Service::run() {
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  for (;;) {
    try {
      impl_->io.run();
      return;
    } catch (const std::exception& error) {
      log(impl_->app, LogEntry::make(LogLevel::Error, LogCategory::Server,
                                     std::string("Wyoming service error: ") + error.what()));
    }
  }
}

void Service::shutdown() {
  auto impl = impl_;
  if (impl->io.stopped()) return;
  std::promise<void> closed;
  auto done = closed.get_future();
  asio::post(impl->io, [impl, &closed] {
    impl->close_all();
    closed.set_value();
  });
  // The listener is gone before a restart binds its port again; a context
  // that has already run out of work closes nothing more.
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (impl->io.stopped()) return;
  }
}

}  // namespace ostrel::wyoming
