// The embedded interpreter and the once-per-process pipeline initialisation.
#pragma once

#include <utility>  // before Asio on Boost 1.74

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "support/result.h"

namespace ostrel {

// Completes the one-time bootstrap and pipeline initialisation, or joins the
// one in progress; every caller gets the same outcome.
boost::asio::awaitable<Status> ensure_initialized(App app);
boost::asio::awaitable<Status> initialize(App app);
// True once the initialisation has succeeded.
bool tts_ready();

}  // namespace ostrel
