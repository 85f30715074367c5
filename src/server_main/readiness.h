// Start-up and shutdown reports to the service manager (systemd's notify
// protocol); without $NOTIFY_SOCKET they do nothing.
#pragma once

#include <string>

namespace ostrel::server_main {

void notify_status(const std::string& status);
void notify_ready(const std::string& status);
void notify_stopping();

}  // namespace ostrel::server_main
