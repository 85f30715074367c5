// The services that run while "the server" runs: the HTTP server and, when
// it is switched on, the Wyoming service. The commands, the tray and the
// headless server start, stop and restart them together.
#pragma once

#include <cstdint>
#include <string>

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
// Wyoming service is restarted (or started, or stopped) to match them, and
// its failure to start is returned (the status carries the reason too).
Status apply_wyoming_settings(const App& app, const WyomingSettings& settings);

// The field messages of a port that the other service already has: both
// settings commands refuse one, so that neither start fails on Ostrel itself.
std::string port_taken_by_server(std::uint16_t port);
std::string port_taken_by_wyoming(std::uint16_t port);

}  // namespace ostrel
