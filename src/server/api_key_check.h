// The API key's check on requests: which requests need it and whether the
// Authorization header presents it.
#pragma once

#include <optional>
#include <string_view>

namespace ostrel {

enum class KeyCheck {
  Accepted,
  Missing,    // no header, or a Bearer header with an empty token
  NotBearer,  // another scheme ("Basic ...") or no scheme
  WrongKey,
};

// Preflights and the health check (GET or HEAD /) are open, so browsers and
// probes need no key; everything else does.
bool needs_api_key(std::string_view method, std::string_view path);

// `authorization` as sent, against the key. The scheme's case does not matter
// and white space around the token is dropped; the token is compared in time
// that does not depend on it.
KeyCheck check_api_key(std::optional<std::string_view> authorization, std::string_view key);

}  // namespace ostrel
