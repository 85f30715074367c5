// One line of the event log: whatever parses must survive being written and read again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "core/log_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto entry = ostrel::parse_log_line(line);
  if (!entry) return 0;
  (void)ostrel::console_line(*entry);
  const auto again = ostrel::parse_log_line(ostrel::to_json_line(*entry));
  ostrel::fuzz::require(again.has_value(), "a written log line parses");
  ostrel::fuzz::require(*again == *entry, "a written log line reads back the same");
  return 0;
}
