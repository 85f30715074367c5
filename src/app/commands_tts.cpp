#include "app/commands.h"

namespace ostrel {

void register_tts_commands(CommandTable&) {}

}  // namespace ostrel
