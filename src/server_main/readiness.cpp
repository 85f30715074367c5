/*
 * Sends systemd notify messages: a STATUS line, READY=1 with a status, or STOPPING=1, ignoring
 * what sd_notify returns.
 */
#include "server_main/readiness.h"

#include <systemd/sd-daemon.h>

namespace ostrel::server_main {

void notify_status(const std::string& status) { sd_notify(0, ("STATUS=" + status).c_str()); }

void notify_ready(const std::string& status) {
  sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void notify_stopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace ostrel::server_main
