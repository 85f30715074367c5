// The HTTP API independent of the wire protocol: HTTP/1.1 and HTTP/2 sessions
// turn their requests into ApiRequest and write back the ApiResponse.
#pragma once

#include <utility>  // before Asio on Boost 1.74

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "support/result.h"

namespace ostrel {

// The largest request body a handler buffers.
inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;

// Reads the whole request body; the error names why it could not be buffered
// ("length limit exceeded" past kMaxBodyBytes).
using BodyReader = std::function<boost::asio::awaitable<Result<std::string>>()>;

struct ApiRequest {
  std::string method;  // as sent: "GET", "POST", ...
  std::string target;  // request target, query included
  std::optional<std::string> content_type;
  BodyReader read_body;
};

struct ApiResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  void set_body(std::string_view text);
};

// Shared by every handler of one running server.
struct ApiState {
  App app;
  // The outcome of the server's warm-up; the one-time initialisation never
  // changes once it has an outcome, so this is also what the cell holds.
  std::optional<std::string> init_error;
};

// The path of a request target without its query ("/status?x" -> "/status").
std::string target_path(std::string_view target);

// The whole stack: cross-origin policy, request logging, routing, handlers.
boost::asio::awaitable<ApiResponse> serve_api(std::shared_ptr<const ApiState> state,
                                              ApiRequest request);

}  // namespace ostrel
