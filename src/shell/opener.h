// The UI's opener: folders and files with the desktop's default handler, URLs
// in the default browser, and a file shown in the file manager. Answered by
// the shell itself because it needs GIO.
#pragma once

#include <string>

#include "app/commands.h"

namespace ostrel::shell {

// True when `command` is one of the opener commands; then `reply` is called
// once, on the main thread, when the desktop has taken the request.
bool handle_opener_command(const std::string& command, const nlohmann::json& args,
                           CommandReply reply);

}  // namespace ostrel::shell
