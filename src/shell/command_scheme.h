// Commands from the page: fetch() POSTs "ostrel-ipc://localhost/<command>"
// with the JSON arguments as its body. The answer is the JSON result
// (application/json), a byte result as raw octets (application/octet-stream),
// or the error text with status 400.
#pragma once

#include <webkit2/webkit2.h>

#include "app/commands.h"

namespace ostrel::shell {

inline constexpr const char* kCommandScheme = "ostrel-ipc";

// `app` and `commands` must outlive the context.
void register_command_scheme(WebKitWebContext* context, const App& app,
                             const CommandTable& commands);

}  // namespace ostrel::shell
