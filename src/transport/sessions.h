// The protocol sessions of one connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "transport/connection.h"
#include "transport/http_message.h"
#include "transport/io_deadline.h"
#include "transport/request_budget.h"

namespace ostrel {

// Serves HTTP/1.x requests until the client or a shutdown ends the connection;
// hands over to HTTP/2 when the client opens with the HTTP/2 preface. Nothing
// it throws leaves it. It needs no server around it: any connected stream
// socket will do (one end of a socketpair assigned to the connection's
// socket, for example), so tests and fuzzers can drive it directly.
boost::asio::awaitable<void> serve_http1(std::shared_ptr<ServerConnection> connection,
                                         RequestHandler handler);

// Answers 503 (try again shortly) without reading a request, then closes: the
// server has no room for another connection.
boost::asio::awaitable<void> refuse_http1(std::shared_ptr<ServerConnection> connection);

// What one HTTP/2 connection may hold. Streams over a limit are refused
// (REFUSED_STREAM: the client may retry them).
struct Http2Limits {
  // Streams open at once; also announced in the server's SETTINGS.
  std::size_t max_streams = 100;
  // Request body bytes buffered for unfinished requests.
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  // A connection with no request being handled and nothing received or sent
  // for this long is closed, as an idle HTTP/1.1 connection is.
  std::chrono::milliseconds idle_timeout = io_timeout();
  // Shared with the other connections.
  std::shared_ptr<RequestBudget> budget = RequestBudget::process();
};

// Serves one HTTP/2 connection (prior knowledge, no TLS). The preface and any
// further bytes already read are in connection->buffer. Works on any
// connected stream socket, so tests can drive it directly.
boost::asio::awaitable<void> serve_http2(std::shared_ptr<ServerConnection> connection,
                                         Http2Limits limits, RequestHandler handler);

}  // namespace ostrel
