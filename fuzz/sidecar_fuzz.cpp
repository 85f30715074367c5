// A clip's sidecar: whatever parses must survive being written and read again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "tts/library.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto metadata = ostrel::parse_sidecar(text);
  if (!metadata) return 0;
  (void)ostrel::to_json(*metadata).dump();
  const auto again = ostrel::parse_sidecar(ostrel::sidecar_text(*metadata));
  ostrel::fuzz::require(again.has_value(), "a written sidecar parses");
  // NaN never equals itself; the other fields must come back as they were.
  ostrel::fuzz::require(again->text == metadata->text && again->voice == metadata->voice &&
                            again->created_at == metadata->created_at &&
                            (again->speed == metadata->speed || metadata->speed != metadata->speed),
                        "a written sidecar reads back the same");
  return 0;
}
