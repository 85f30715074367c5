// The module's main loop: reads speech-dispatcher's commands from `in_fd`,
// answers on `out_fd` and hands messages to the speaking worker.
#pragma once

#include "sd_module/module_config.h"

namespace ostrel::sd {

// Returns the exit status once QUIT comes or the input ends. Ostrel's
// settings file is read again for each message, so a changed port or key
// takes effect without restarting the module.
int run_module(int in_fd, int out_fd, const ConfigOptions& options);

}  // namespace ostrel::sd
