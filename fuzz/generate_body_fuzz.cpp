// The body of POST /generate, as the handler parses it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "server/generate_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const ostrel::GenerateParse parsed = ostrel::parse_generate_request(body);
  ostrel::fuzz::require(parsed.request.has_value() != parsed.rejection.has_value(),
                        "a body is either a request or refused");
  if (parsed.request && parsed.request->text) {
    // What the handler does next with an accepted text.
    (void)ostrel::is_blank_text(*parsed.request->text);
    (void)ostrel::text_preview(*parsed.request->text);
  }
  return 0;
}
