// The OpenAI-style routes under /v1/: speech, the model list and the voice list.
// Every answer that is not a success has the OpenAI error shape.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "server/api.h"

namespace ostrel {

boost::asio::awaitable<HttpResponse> route_openai(const ApiState& state, HttpRequest& request,
                                                  std::string_view path);

}  // namespace ostrel
