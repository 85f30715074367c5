/*
 * Formats an errno value as the system's message followed by its number, and gives error codes of
 * the system or generic category the same form.
 */
#include "support/system_error.h"

#include <cstring>

namespace ostrel {

std::string os_error_text(int error_number) {
  char buffer[256];
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  // Other categories keep their own message, without a number.
  return error.message();
}

}  // namespace ostrel
