// Arbitrary bytes from a client, read by the HTTP/1.1 session.
#include <cstddef>
#include <cstdint>

#include "session_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ostrel::fuzz::SessionDriver driver;
  driver.serve_bytes(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
