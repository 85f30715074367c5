// Texts built into the executable from py/: "tts_module.py", "tts.py" and
// "requirements.txt" (the latter without its final line feed).
#pragma once

#include <string_view>

namespace ostrel::embedded_py {

// Empty when no file of that name was embedded.
std::string_view get(std::string_view name);

}  // namespace ostrel::embedded_py
