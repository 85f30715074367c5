// Arbitrary frames from a client that opened with the HTTP/2 preface.
#include <cstddef>
#include <cstdint>

#include "session_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ostrel::fuzz::SessionDriver driver;
  std::string input = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  input.append(reinterpret_cast<const char*>(data), size);
  driver.serve_bytes(std::move(input));
  return 0;
}
