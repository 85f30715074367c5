// GET and PUT /pronunciations: the pronunciation dictionary read and replaced
// over HTTP, behind the API key like every route.
#pragma once

#include <utility>  // before Asio on Boost 1.74

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "server/api.h"

namespace ostrel {

inline constexpr std::string_view kPronunciationsPath = "/pronunciations";

// GET (and HEAD): {"entries", "error", "phonemeLanguages"}. PUT
// {"entries":[...]}: replaces every entry and answers as GET does; 400
// {"error": "Entry 3: ..."} names the first invalid entry and saves nothing.
boost::asio::awaitable<ApiResponse> route_pronunciations(const ApiState& state,
                                                         ApiRequest& request);

}  // namespace ostrel
