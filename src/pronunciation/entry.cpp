/*
 * Checks JSON objects into PronunciationEntry values and writes them back. Text fields are trimmed
 * and capped by a character count, and exactly one of say or phonemes must be given. Phonemes and
 * a phonemes entry's match are kept free of the characters that would end the inline
 * "[word](/phonemes/)" form. entries_from_json checks each element of an array, stops at the first
 * bad one and names it by position. entry_to_json writes every field, in the shape entry_from_json
 * accepts.
 */
#include "pronunciation/entry.h"

#include "support/utf8.h"

namespace ostrel {

namespace {

// Counts one per step of utf8_unit_length, so the caps of 200 and 1000 apply to this count rather
// than to bytes.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += utf8_unit_length(text.substr(i))) ++count;
  return count;
}

// The trimmed text of a string field, or an error naming the field.
Result<std::string> text_field(const nlohmann::json& value, const char* name,
                               std::size_t max_characters) {
  // A missing field, a non-string, and a whitespace-only string all give the same "must be
  // non-empty text" error.
  const auto found = value.find(name);
  if (found == value.end() || !found->is_string())
    return fail(std::string("\"") + name + "\" must be non-empty text");
  const std::string_view text = trim_unicode_whitespace(found->get_ref<const std::string&>());
  if (text.empty()) return fail(std::string("\"") + name + "\" must be non-empty text");
  // The length is measured after trimming, so surrounding whitespace does not count against the
  // cap.
  if (character_count(text) > max_characters) {
    return fail(std::string("\"") + name + "\" is longer than " + std::to_string(max_characters) +
                " characters");
  }
  return std::string(text);
}

Result<PronunciationEntry> checked_entry(const nlohmann::json& value) {
  if (!value.is_object()) return fail("not an object");
  PronunciationEntry entry;
  auto match = text_field(value, "match", kMaxMatchCharacters);
  if (!match) return fail(match.error());
  entry.match = std::move(*match);

  // A null value counts as absent. {"say": null, "phonemes": "x"} is a phonemes entry; both given,
  // or neither, fails.
  const bool has_say = value.contains("say") && !value["say"].is_null();
  const bool has_phonemes = value.contains("phonemes") && !value["phonemes"].is_null();
  if (has_say == has_phonemes) return fail("give either \"say\" or \"phonemes\"");
  if (has_say) {
    auto say = text_field(value, "say", kMaxReplacementCharacters);
    if (!say) return fail(say.error());
    entry.say = std::move(*say);
  } else {
    auto phonemes = text_field(value, "phonemes", kMaxReplacementCharacters);
    if (!phonemes) return fail(phonemes.error());
    // They go inside "[word](/phonemes/)": these would end the form early.
    if (phonemes->find_first_of("[]()/\n\r") != std::string::npos)
      return fail("\"phonemes\" must not hold brackets, parentheses, slashes or line breaks");
    entry.phonemes = std::move(*phonemes);
  }
  // Likewise the word inside the brackets of the inline form.
  if (entry.phonemes && entry.match.find_first_of("[]") != std::string::npos)
    return fail("a \"match\" with phonemes must not hold square brackets");

  // Absent or null keeps the default false; any other non-boolean, such as 1 or "true", fails.
  if (const auto found = value.find("caseSensitive"); found != value.end() && !found->is_null()) {
    if (!found->is_boolean()) return fail("\"caseSensitive\" must be true or false");
    entry.case_sensitive = found->get<bool>();
  }
  if (const auto found = value.find("language"); found != value.end() && !found->is_null()) {
    // The value must be a one-character string found in kPronunciationLanguages. "ab" and "" both
    // fail the size check before the lookup.
    const bool known = found->is_string() && found->get_ref<const std::string&>().size() == 1 &&
                       kPronunciationLanguages.find(found->get_ref<const std::string&>()[0]) !=
                           std::string_view::npos;
    if (!known) return fail("\"language\" must be null or one of a, b, e, f, h, i, j, p, z");
    entry.language = found->get_ref<const std::string&>()[0];
  }
  // Such an entry would never apply: say so rather than keep it silently.
  if (entry.phonemes && entry.language &&
      kPhonemeLanguages.find(*entry.language) == std::string_view::npos)
    return fail("\"phonemes\" are read only in languages a and b; use \"say\" here");
  return entry;
}

}  // namespace

// An entry tied to another language never applies. A phonemes entry with no language applies for
// 'a' and 'b' but not for 'j'.
bool entry_applies_to(const PronunciationEntry& entry, char language) {
  if (entry.language && *entry.language != language) return false;
  return !entry.phonemes || kPhonemeLanguages.find(language) != std::string_view::npos;
}

Result<PronunciationEntry> entry_from_json(const nlohmann::json& value, std::size_t position) {
  auto entry = checked_entry(value);
  if (!entry) return fail("Entry " + std::to_string(position), entry.error());
  return entry;
}

nlohmann::ordered_json entry_to_json(const PronunciationEntry& entry) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["match"] = entry.match;
  if (entry.say) value["say"] = *entry.say;
  if (entry.phonemes) value["phonemes"] = *entry.phonemes;
  // caseSensitive and language are written even at their defaults, as false and null.
  value["caseSensitive"] = entry.case_sensitive;
  value["language"] =
      entry.language ? nlohmann::ordered_json(std::string(1, *entry.language)) : nullptr;
  return value;
}

Result<std::vector<PronunciationEntry>> entries_from_json(const nlohmann::json& entries) {
  if (!entries.is_array()) return fail("\"entries\" must be an array");
  // The count is checked before any entry, so an array of 20001 elements fails without checking
  // any of them.
  if (entries.size() > kMaxPronunciationEntries)
    return fail("more than " + std::to_string(kMaxPronunciationEntries) + " entries");
  std::vector<PronunciationEntry> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Positions are 1-based: the first element is "Entry 1".
    auto entry = entry_from_json(entries[i], i + 1);
    if (!entry) return fail(entry.error());
    out.push_back(std::move(*entry));
  }
  return out;
}

nlohmann::ordered_json entries_to_json(const std::vector<PronunciationEntry>& entries) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& entry : entries) out.push_back(entry_to_json(entry));
  return out;
}

nlohmann::json phoneme_languages_json() {
  nlohmann::json out = nlohmann::json::array();
  // Gives ["a", "b"] for the current kPhonemeLanguages.
  for (const char code : kPhonemeLanguages) out.push_back(std::string(1, code));
  return out;
}

}  // namespace ostrel
