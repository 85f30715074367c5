// The services that run while "the server" runs: the HTTP server and, when
// it is switched on, the Wyoming service. The commands, the tray and the
// headless server start, stop and restart them together.
#pragma once

#include "core/app.h"
#include "core/state.h"
#include "support/result.h"

namespace ostrel {

// Returns the Wyoming service's failure to start, if it was switched on and
// could not; the HTTP server reports its own through "server-error".
Status start_services(const App& app);
void stop_services(const App& app);
void restart_services(const App& app);

// Replaces and saves the Wyoming settings; while the HTTP server runs, the
// Wyoming service is restarted (or started, or stopped) to match them.
void apply_wyoming_settings(const App& app, const WyomingSettings& settings);

}  // namespace ostrel
