// One entry of the pronunciation dictionary and its JSON form, shared by the
// dictionary file, the window's commands and the HTTP routes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace ostrel {

// Kokoro's language codes: the first letter of a voice's name.
inline constexpr std::string_view kPronunciationLanguages = "abefhijpz";
// The languages whose G2P takes inline phonemes: misaki's English G2P reads
// "[word](/phonemes/)"; the espeak, Japanese and Chinese G2Ps speak the
// brackets and slashes as text, so a phonemes entry is left out there and
// the word is spoken as written.
inline constexpr std::string_view kPhonemeLanguages = "ab";

inline constexpr std::size_t kMaxMatchCharacters = 200;
inline constexpr std::size_t kMaxReplacementCharacters = 1000;
inline constexpr std::size_t kMaxPronunciationEntries = 20000;

struct PronunciationEntry {
  std::string match;  // trimmed, non-empty
  // Exactly one of the two is set.
  std::optional<std::string> say;
  std::optional<std::string> phonemes;
  bool case_sensitive = false;
  std::optional<char> language;  // none: every language

  bool operator==(const PronunciationEntry&) const = default;
};

// Whether an entry applies to text spoken in `language`.
bool entry_applies_to(const PronunciationEntry& entry, char language);

// The entry of a JSON object, checked and normalised; the error names the
// entry by its 1-based position: "Entry 3: \"match\" must be non-empty text".
// Other fields are dropped.
Result<PronunciationEntry> entry_from_json(const nlohmann::json& value, std::size_t position);
// Every field present: match, say or phonemes, caseSensitive, language (null or a code).
nlohmann::ordered_json entry_to_json(const PronunciationEntry& entry);

// The entries of a JSON array of at most kMaxPronunciationEntries; the first
// invalid one fails the whole list.
Result<std::vector<PronunciationEntry>> entries_from_json(const nlohmann::json& entries);
nlohmann::ordered_json entries_to_json(const std::vector<PronunciationEntry>& entries);

// The codes of kPhonemeLanguages as a JSON array of one-letter strings.
nlohmann::json phoneme_languages_json();

}  // namespace ostrel
