// Base64 (RFC 4648, with padding), for binary data inside JSON text.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

std::string base64_encode(std::string_view data);

}  // namespace ostrel
