// Desktop notifications through libnotify (org.freedesktop.Notifications).
#pragma once

#include <string>

#include "support/result.h"

namespace ostrel::shell {

// Once, on the main thread, so that the library's bus proxy belongs to the
// main loop.
void init_notifications(const std::string& app_name);

// Callable from any thread: the call is a blocking D-Bus request, so it does
// not wait for the main thread (which may itself be waiting for the caller).
// The error is the library's own text ("Could not connect: ...").
Status show_notification(const std::string& title, const std::string& body);

}  // namespace ostrel::shell
