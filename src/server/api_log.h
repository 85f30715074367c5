// Entries of the request log ("Api" category), shared by every route.
#pragma once

#include <optional>
#include <string>

#include "core/app.h"
#include "core/log_entry.h"

namespace ostrel {

void api_log(const App& app, LogLevel level, std::string message,
             std::optional<std::string> details = {});

}  // namespace ostrel
