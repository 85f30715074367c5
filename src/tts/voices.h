// The fixed voice catalogue that the HTTP API advertises.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

// The 11 identifiers in catalogue order, af_heart first; a new list per call.
std::vector<std::string> get_available_voices();

}  // namespace ostrel
