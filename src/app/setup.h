// What every host of the core does around its event loop: the set-up hook
// before it starts, and the handlers of its lifecycle events.
#pragma once

#include "core/app.h"
#include "support/result.h"

namespace ostrel {

// Data directory, logger, "Application started", settings, tray, tray states.
// An error means the application cannot be built.
Status run_setup_hook(const App& app);

// An exit request: logs "Application closing".
void on_exit_requested(const App& app);
// A second launch or a reopen request: brings the main window forward.
void on_second_instance(const App& app);

}  // namespace ostrel
