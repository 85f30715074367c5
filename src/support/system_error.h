// The operating system's description of an error, as error texts show it:
// "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <system_error>

namespace ostrel {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace ostrel
