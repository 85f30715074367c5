// Failures are values: a fallible operation returns Result<T>, whose error is a
// human-readable text built as "<fixed phrase>: <cause>".
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace ostrel {

template <typename T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

// "<phrase>: <cause>", the shape of every error text.
inline std::unexpected<std::string> fail(std::string_view phrase, std::string_view cause) {
  std::string text(phrase);
  text += ": ";
  text += cause;
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace ostrel
