// The Wyoming service's listener and connections, on one io_context run by
// the thread that calls run(). Synthesis runs on the Python worker, so one
// thread carries every connection.
#pragma once

#include <cstddef>
#include <memory>

#include "core/app.h"
#include "wyoming/connection.h"

namespace ostrel::wyoming {

// Connections served at once; a newcomer past this is closed at once. Home
// Assistant opens one connection per request.
inline constexpr std::size_t kMaxConnections = 64;

class Service {
 public:
  // Takes ownership of `listen_fd`, a bound and listening IPv4 socket.
  Service(App app, int listen_fd, ConnectionOptions options = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Accepts and serves until shutdown() and the end of the last connection.
  void run();
  // From any thread other than run()'s, more than once: closes the listener
  // (it is closed when this returns), raises every connection's cancel flag
  // and closes their sockets.
  void shutdown();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel::wyoming
