// The protocol sessions of one connection.
#pragma once

#include <utility>  // before Asio on Boost 1.74

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "server/api.h"
#include "server/connection.h"

namespace ostrel {

// Serves HTTP/1.x requests until the client or a shutdown ends the connection;
// hands over to HTTP/2 when the client opens with the HTTP/2 preface. Nothing
// it throws leaves it. It needs no server around it: any connected stream
// socket will do (one end of a socketpair assigned to the connection's
// socket, for example), so tests and fuzzers can drive it directly.
boost::asio::awaitable<void> serve_http1(std::shared_ptr<ServerConnection> connection,
                                         std::shared_ptr<const ApiState> state);

// Answers 503 (try again shortly) without reading a request, then closes: the
// server has no room for another connection.
boost::asio::awaitable<void> refuse_http1(std::shared_ptr<ServerConnection> connection);

// Serves one HTTP/2 connection (prior knowledge, no TLS). The preface and any
// further bytes already read are in connection->buffer.
boost::asio::awaitable<void> serve_http2(std::shared_ptr<ServerConnection> connection,
                                         std::shared_ptr<const ApiState> state);

}  // namespace ostrel
