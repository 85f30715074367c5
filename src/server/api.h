// The HTTP API: what every route shares, and the stack a request goes
// through. The sessions below it (transport/) know nothing of it.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "server/allowed_hosts.h"
#include "support/result.h"
#include "transport/http_message.h"

namespace ostrel {

// Shared by every handler of one running server.
struct ApiState {
  ApiState(App app, std::optional<std::string> init_error);

  App app;
  // The outcome of the server's warm-up; the one-time initialisation never
  // changes once it has an outcome, so this is also what the cell holds.
  std::optional<std::string> init_error;
  // The health and status bodies follow from that outcome alone, so they are
  // written once per server rather than per request.
  std::string health_body;
  std::string status_body;
  // Read from the settings file when the server starts.
  AllowedHosts allowed_hosts;
};

// The whole stack: cross-origin policy, request logging, routing, handlers.
boost::asio::awaitable<HttpResponse> serve_api(std::shared_ptr<const ApiState> state,
                                               HttpRequest request);

// serve_api bound to one server's state, as the sessions take it.
RequestHandler api_handler(std::shared_ptr<const ApiState> state);

}  // namespace ostrel
