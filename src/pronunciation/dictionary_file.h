// The text of pronunciations.json: {"entries":[{...}, ...]}, each entry in
// the form of entry_to_json. Parsed within caps on its size, nesting and
// number of entries before anything is built from it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pronunciation/entry.h"
#include "support/result.h"

namespace ostrel {

inline constexpr const char* kPronunciationsFileName = "pronunciations.json";
inline constexpr std::size_t kMaxPronunciationsFileBytes = 4 * 1024 * 1024;

// The entries of a parsed document {"entries":[...]} (the file, a PUT body,
// the window's command). Errors: "no \"entries\" array", "more than N
// entries", "Entry N: ...".
Result<std::vector<PronunciationEntry>> entries_of_document(const nlohmann::json& document);
// Errors: "larger than N bytes", "nested deeper than N levels", "not valid
// JSON", "no \"entries\" array", "more than N entries", "Entry N: ...".
Result<std::vector<PronunciationEntry>> parse_pronunciations_file(std::string_view text);
// The file's text: the normalised entries, one per line.
std::string pronunciations_file_text(const std::vector<PronunciationEntry>& entries);

}  // namespace ostrel
