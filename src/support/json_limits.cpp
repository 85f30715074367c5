/*
 * Checks size first and nesting second, both before parsing, so oversized text is neither scanned
 * nor parsed.
 */
#include "support/json_limits.h"

#include <algorithm>

#include <fmt/format.h>

namespace ostrel {

// Counts brackets outside strings and skips escaped quotes, so {"a":[1,"]"]} gives 2. A stray
// closing bracket never takes the depth below 0.
std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{': deepest = std::max(deepest, ++depth); break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

Status check_json_limits(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.max_bytes) {
    return fail(fmt::format("larger than {} bytes", limits.max_bytes));
  }
  if (json_nesting_depth(text) > limits.max_depth) {
    return fail(fmt::format("nested deeper than {} levels", limits.max_depth));
  }
  return {};
}

Result<nlohmann::json> parse_json_within(std::string_view text, const JsonLimits& limits) {
  if (auto within = check_json_limits(text, limits); !within) return fail(within.error());
  // With exceptions turned off, a parse error yields a discarded value instead of throwing.
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return fail("not valid JSON");
  return value;
}

}  // namespace ostrel
