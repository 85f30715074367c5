// The Wyoming service's lifecycle: it runs beside the HTTP server, started
// and stopped with it (src/app does both), and reports through the event log,
// the "wyoming-status" event and the status.
#pragma once

#include "core/app.h"
#include "support/result.h"

namespace ostrel::wyoming {

// Starts the service as the settings in the state say (nothing when it is
// off or already running): binds loopback, or every interface with network
// access, and then announces it over mDNS. A failure to bind is logged,
// leaves the service stopped and is returned (the logged message); the HTTP
// server is not affected.
Status start_wyoming(const App& app);
// Stops a running service: the listener is closed when this returns;
// connections end with their current write.
void stop_wyoming(const App& app);

}  // namespace ostrel::wyoming
