/*
 * Turns the text of pronunciations.json into checked entries and back. Parsing caps the size and
 * nesting first, then takes the "entries" array and checks each entry; writing puts each
 * normalised entry on its own line.
 */
#include "pronunciation/dictionary_file.h"

#include "support/json_limits.h"

namespace ostrel {

Result<std::vector<PronunciationEntry>> parse_pronunciations_file(std::string_view text) {
  // {"entries":[{...}]}: an entry's fields are scalars.
  auto parsed = parse_json_within(text, {.max_bytes = kMaxPronunciationsFileBytes, .max_depth = 3});
  if (!parsed) return fail(parsed.error());
  return entries_of_document(*parsed);
}

Result<std::vector<PronunciationEntry>> entries_of_document(const nlohmann::json& document) {
  // A document that is not an object, such as a bare array, is treated like an object without the
  // key.
  const auto entries = document.is_object() ? document.find("entries") : document.end();
  if (entries == document.end() || !entries->is_array()) return fail("no \"entries\" array");
  return entries_from_json(*entries);
}

std::string pronunciations_file_text(const std::vector<PronunciationEntry>& entries) {
  std::string text = "{\"entries\": [";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text += i == 0 ? "\n  " : ",\n  ";
    // With no indent, each entry dumps on one line; invalid UTF-8 is replaced rather than
    // throwing.
    text += entry_to_json(entries[i])
                .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  text += entries.empty() ? "]}\n" : "\n]}\n";
  return text;
}

}  // namespace ostrel
