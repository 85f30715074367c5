#include "app/commands.h"
#include "server/lifecycle.h"

namespace ostrel {

void register_server_commands(CommandTable&) {}

}  // namespace ostrel
