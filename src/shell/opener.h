// The desktop's default handlers through GIO: folders and files with the file
// manager or their application, URLs in the default browser. Behind the
// Platform interface, so the command table needs no GIO.
#pragma once

#include <functional>
#include <string>

#include "support/result.h"

namespace ostrel::shell {

// Callable from any thread; the launch starts on the main thread and `done`
// is called there once the desktop has taken the request or refused it.
void open_path_with_default(const std::string& path, std::function<void(Status)> done);
void open_uri_with_default(const std::string& uri, std::function<void(Status)> done);

}  // namespace ostrel::shell
