// The local HTTP server's lifecycle: start, stop, restart and the status setter.
#pragma once

#include "core/app.h"
#include "core/state.h"

namespace ostrel {

// The only way the server status changes: updates the state, the tray items
// and emits "state-changed".
void set_server_status(const App& app, ServerRunStatus status);

void start_server(const App& app);
void stop_server(const App& app);
void restart_server(const App& app);

}  // namespace ostrel
