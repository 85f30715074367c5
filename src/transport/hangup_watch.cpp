#include "transport/hangup_watch.h"

#include <sys/socket.h>

#include <cerrno>

namespace ostrel {

void watch_for_hangup(std::shared_ptr<ServerConnection> connection) {
  auto& socket = connection->stream.socket();
  socket.async_wait(
      boost::asio::socket_base::wait_read, [connection](boost::system::error_code ec) {
        if (ec) return;  // cancelled: the answer is ready, or the connection is closing
        char byte;
        // Peeked, not read: the bytes of a pipelined request stay for the session.
        const ssize_t n =
            ::recv(connection->stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          connection->gone->cancel();
        } else if (n < 0) {
          watch_for_hangup(std::move(connection));
        }
      });
}

}  // namespace ostrel
