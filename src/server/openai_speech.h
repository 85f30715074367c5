// POST /v1/audio/speech: the text spoken and sent as it is produced, in the
// audio format the client asks for.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/api.h"

namespace ostrel {

boost::asio::awaitable<HttpResponse> openai_speech(const ApiState& state, HttpRequest& request);

}  // namespace ostrel
