/*
 * Reads the inactivity timeout from the environment once and caches it; later calls return the
 * same value, and anything unusable falls back to 60 seconds.
 */
#include "transport/io_deadline.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace ostrel {

std::chrono::milliseconds io_timeout() {
  static const std::chrono::milliseconds timeout = [] {
    if (const char* text = std::getenv("OSTREL_SERVER_TIMEOUT_MS")) {
      long value = 0;
      const char* end = text + std::strlen(text);
      // Trailing text such as "500ms", zero or negative values fall back to the default.
      if (auto [at, error] = std::from_chars(text, end, value);
          error == std::errc() && at == end && value > 0) {
        return std::chrono::milliseconds(value);
      }
    }
    return std::chrono::milliseconds(std::chrono::seconds(60));
  }();
  return timeout;
}

}  // namespace ostrel
