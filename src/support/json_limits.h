// JSON from outside (files, command payloads) is checked against caps on its
// size and nesting before the parser allocates anything: the parser itself is
// iterative, but copying, printing and comparing a value recurse once per level.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace ostrel {

struct JsonLimits {
  std::size_t max_bytes = 0;
  std::size_t max_depth = 0;  // an array or object holding only scalars is depth 1
};

// The deepest nesting of arrays and objects in `text`, counted by brackets
// outside strings; never less than the depth the parser would build.
std::size_t json_nesting_depth(std::string_view text);

// Nothing when `text` is within `limits`, otherwise which cap it exceeds:
// "larger than N bytes" or "nested deeper than N levels".
Status check_json_limits(std::string_view text, const JsonLimits& limits);

// The parsed value, or "larger than ...", "nested deeper than ..." or
// "not valid JSON".
Result<nlohmann::json> parse_json_within(std::string_view text, const JsonLimits& limits);

}  // namespace ostrel
