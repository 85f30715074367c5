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
#include <future>
#include <map>

#include "core/logger.h"

namespace ostrel::wyoming {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

struct Service::Impl : std::enable_shared_from_this<Service::Impl> {
  Impl(App a, int fd, ConnectionOptions o) : app(std::move(a)), acceptor(io), options(o) {
    boost::system::error_code ec;
    acceptor.assign(tcp::v4(), fd, ec);
    if (ec) ::close(fd);
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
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
    if (open.size() >= kMaxConnections) continue;  // the socket closes here
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(io, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> Service::Impl::serve(tcp::socket socket) {
  auto self = shared_from_this();
  auto guard = asio::make_work_guard(io);
  beast::tcp_stream stream(std::move(socket));
  auto gone = std::make_shared<CancelFlag>();
  const auto id = next_id++;
  open.emplace(id, Open{&stream, gone});
  co_await serve_connection(stream, app, gone, options);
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
