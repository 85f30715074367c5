// Secrets such as API keys: making them and checking a presented one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/result.h"

namespace ostrel {

// `bytes` bytes from the system's cryptographic generator in base64url without
// padding; an error when the generator cannot deliver.
Result<std::string> random_base64url(std::size_t bytes);

// Whether `presented` equals `secret`, in time that depends on neither their
// content nor their lengths: both are hashed first and the equal-length
// digests compared in constant time.
bool secrets_equal(std::string_view presented, std::string_view secret);

}  // namespace ostrel
