#include "transport/http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "support/descriptor_limit.h"
#include "support/idle_memory_trim.h"
#include "transport/connection.h"
#include "transport/sessions.h"

namespace ostrel {

namespace asio = boost::asio;
using asio::ip::tcp;

// How long a shutdown lets requests in progress finish before it closes
// their connections: a client that never finishes its request must not keep
// the server from stopping.
constexpr auto kShutdownGrace = std::chrono::seconds(5);

namespace {

// What asks a connection to close, for a shutdown or to make room.
std::function<void()> close_requester(std::weak_ptr<ServerConnection> weak) {
  return [weak] {
    if (auto open = weak.lock()) {
      open->closing = true;
      if (open->on_close_request) open->on_close_request();
    }
  };
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(std::span<asio::io_context* const> pool, int fd, RequestHandler serve,
       std::shared_ptr<void> keep)
      : workers(pool.begin(), pool.end()),
        acceptor(*workers.front()),
        handler(std::move(serve)),
        keep_running(std::move(keep)) {
    boost::system::error_code ignored;
    acceptor.assign(tcp::v4(), fd, ignored);
    acceptor.native_non_blocking(true, ignored);
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve_connection(std::shared_ptr<ServerConnection> connection,
                                         ConnectionSlots::Verdict verdict);

  std::vector<asio::io_context*> workers;
  std::size_t next_worker = 0;
  tcp::acceptor acceptor;
  RequestHandler handler;
  std::shared_ptr<ConnectionTracker> tracker = std::make_shared<ConnectionTracker>();
  std::shared_ptr<ConnectionSlots> slots =
      std::make_shared<ConnectionSlots>(ConnectionSlots::capacity_for(descriptor_limit()));
  // Copies live in every open connection; touched on the acceptor's context.
  std::shared_ptr<void> keep_running;
  // A flood of connections leaves its memory with the allocator; it goes back
  // once the server has been quiet for a few seconds.
  IdleMemoryTrim memory_trim{std::chrono::seconds(3)};
};

asio::awaitable<void> HttpServer::Impl::accept_loop() {
  auto self = shared_from_this();
  const std::shared_ptr<void> running = keep_running;
  asio::steady_timer pause(acceptor.get_executor());
  while (!tracker->shutting_down()) {
    boost::system::error_code ec;
    if (!slots->has_room()) {
      // Newcomers wait in the listen backlog until a place or a refusal frees.
      pause.expires_after(std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    asio::io_context& worker = *workers[next_worker];
    next_worker = (next_worker + 1) % workers.size();
    tcp::socket socket =
        co_await acceptor.async_accept(worker, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || tracker->shutting_down()) break;
    if (ec) {
      // Out of descriptors or memory: wait for connections to end rather than spin.
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
          ec == asio::error::no_memory) {
        pause.expires_after(std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      continue;
    }
    memory_trim.note_activity();
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Admitted here, on the acceptor, so that has_room() above stays true
    // until this newcomer has its place.
    auto connection = std::make_shared<ServerConnection>(std::move(socket));
    connection->keep_running = running;
    std::weak_ptr<ServerConnection> weak = connection;
    auto admission = slots->admit(connection->stream.get_executor(), close_requester(weak));
    connection->slot = std::move(admission.slot);
    auto executor = connection->stream.get_executor();
    asio::co_spawn(executor, serve_connection(std::move(connection), admission.verdict),
                   asio::detached);
  }
}

asio::awaitable<void> HttpServer::Impl::serve_connection(
    std::shared_ptr<ServerConnection> connection, ConnectionSlots::Verdict verdict) {
  auto self = shared_from_this();
  if (verdict == ConnectionSlots::Verdict::Refuse) {
    co_await refuse_http1(connection);
    co_return;
  }
  std::weak_ptr<ServerConnection> weak = connection;
  auto close_request = close_requester(weak);
  auto grace = std::make_shared<asio::steady_timer>(connection->stream.get_executor());
  const auto id = tracker->add(connection->stream.get_executor(), [weak, grace, close_request] {
    close_request();
    if (weak.expired()) return;
    grace->expires_after(kShutdownGrace);
    grace->async_wait([weak](boost::system::error_code ec) {
      if (ec) return;  // the connection ended in time
      if (auto late = weak.lock()) {
        late->gone->cancel();
        late->stream.close();
      }
    });
  });
  try {
    co_await serve_http1(connection, handler);
  } catch (const std::exception&) {
    // A failure in one connection ends only that connection.
  }
  // A pending grace timer would keep the runtime running after the last connection.
  grace->cancel();
  tracker->remove(id);
  memory_trim.note_activity();
}

HttpServer::HttpServer(std::span<asio::io_context* const> workers, int listen_fd,
                       RequestHandler handler, std::shared_ptr<void> keep_running)
    : impl_(std::make_shared<Impl>(workers, listen_fd, std::move(handler),
                                   std::move(keep_running))) {}

HttpServer::~HttpServer() = default;

void HttpServer::start() {
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->accept_loop(), asio::detached);
}

void HttpServer::shutdown() {
  auto impl = impl_;
  impl->tracker->shutdown_all();
  asio::post(impl->acceptor.get_executor(), [impl] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    impl->keep_running.reset();
  });
}

}  // namespace ostrel
