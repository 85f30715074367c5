// The Wyoming service's listener and connections, on one io_context run by
// the thread that calls run(). Synthesis runs on the Python worker, so one
// thread carries every connection.
#pragma once

#include <cstddef>
#include <memory>

#include "core/app.h"
#include "wyoming/connection.h"

namespace ostrel::wyoming {

// Connections served at once. Home Assistant opens one connection per
// request; past this, the connection that has waited longest for its peer is
// closed for the newcomer (one mid-stream only when no other waits), and a
// newcomer is refused with an "error" event only while every connection is
// busy speaking.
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
