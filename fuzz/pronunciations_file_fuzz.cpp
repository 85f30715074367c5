// pronunciations.json as a hand edit may leave it: whatever parses must save
// and parse again to the same entries, and the dictionary it makes must apply
// to any text (here the input itself) without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "pronunciation/dictionary.h"
#include "pronunciation/dictionary_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ostrel::fuzz::quiet_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = ostrel::parse_pronunciations_file(text);
  if (!entries) return 0;
  auto again = ostrel::parse_pronunciations_file(ostrel::pronunciations_file_text(*entries));
  ostrel::fuzz::require(again.has_value() && *again == *entries,
                        "saved entries parse as they were");
  const ostrel::PronunciationDictionary dictionary(std::move(*entries));
  for (const char language : {'a', 'e', 'j', '?'}) (void)dictionary.apply(text, language);
  return 0;
}
