// GET and PUT /pronunciations: the pronunciation dictionary read and replaced
// over HTTP, behind the API key like every route.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "server/api.h"

namespace ostrel {

inline constexpr std::string_view kPronunciationsPath = "/pronunciations";

// GET (and HEAD): {"entries", "error", "phonemeLanguages"}. PUT
// {"entries":[...]}: replaces every entry and answers as GET does; 400
// {"error": "Entry 3: ..."} names the first invalid entry and saves nothing.
boost::asio::awaitable<HttpResponse> route_pronunciations(const ApiState& state,
                                                          HttpRequest& request);

}  // namespace ostrel
