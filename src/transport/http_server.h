// Serves the API on an accepted listening socket: HTTP/1.1, and HTTP/2 for
// clients that open with its connection preface. Shutdown stops accepting at
// once, closes the listener and idle connections, and lets requests in
// progress finish; the io_contexts then run out of work.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <span>

#include "transport/http_message.h"

namespace ostrel {

class HttpServer {
 public:
  // Takes ownership of `listen_fd`, a bound and listening IPv4 socket.
  // `workers` are single-threaded io_contexts, each run by one thread: the
  // first accepts, and accepted connections go to them in turn. `keep_running`
  // (their work guards) is held until the server has shut down and its last
  // connection has ended, so the runtime keeps running while requests wait for
  // blocking jobs.
  HttpServer(std::span<boost::asio::io_context* const> workers, int listen_fd,
             RequestHandler handler, std::shared_ptr<void> keep_running);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void start();
  // Safe from any thread, more than once.
  void shutdown();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
