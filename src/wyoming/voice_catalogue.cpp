/*
 * Maps a voice name to a language through a fixed table keyed by the name's first letter, builds a
 * readable description and the "info" payload listing every known voice, and resolves a synthesize
 * request's voice object to a voice name. choose_voice tries an exact known voice first, then the
 * name read as a language, then the "language" field. first_voice_of walks known_voices() in
 * order, so the earliest voice in that list whose language matches wins. A voice whose first
 * letter is not in the table has no language, so it is listed without one and is never chosen by
 * language.
 */
#include "wyoming/voice_catalogue.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "tts/voices.h"

namespace ostrel::wyoming {

namespace {

// One row: the voice name's first letter, the locale code reported for it, and the language name
// used in descriptions.
struct Language {
  char letter;
  std::string_view code;
  std::string_view name;
};

constexpr std::array<Language, 9> kLanguages = {{
    {'a', "en_US", "American English"},
    {'b', "en_GB", "British English"},
    {'e', "es_ES", "Spanish"},
    {'f', "fr_FR", "French"},
    {'h', "hi_IN", "Hindi"},
    {'i', "it_IT", "Italian"},
    {'j', "ja_JP", "Japanese"},
    {'p', "pt_BR", "Brazilian Portuguese"},
    {'z', "zh_CN", "Mandarin Chinese"},
}};

// A linear search by the first byte alone, so "bm_x" gives the en_GB row; an empty name or an
// unlisted letter gives null.
const Language* language_of(std::string_view voice) {
  if (voice.empty()) return nullptr;
  for (const auto& language : kLanguages) {
    if (language.letter == voice.front()) return &language;
  }
  return nullptr;
}

// "en-US", "EN_us" -> "en_us"; the form languages are compared in.
std::string normalized(std::string_view code) {
  std::string out;
  // Each byte is passed to tolower as unsigned char, so bytes above 127 do not reach it as
  // negative values; "EN-us" becomes "en_us".
  for (char c : code)
    out += c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The first voice whose language is `code` (or, for a bare "en", starts with it).
std::optional<std::string> first_voice_of(std::string_view code) {
  const std::string wanted = normalized(code);
  // An empty code matches nothing; without this check, a bare "" would take the prefix branch and
  // match the first voice whose language starts with "_".
  if (wanted.empty()) return std::nullopt;
  for (const std::string_view voice : known_voices()) {
    const auto language = voice_language(voice);
    if (!language) continue;
    const std::string have = normalized(*language);
    // The prefix branch applies only to codes without an underscore, with "_" appended: "en"
    // matches "en_us" and "en_gb", while "e" matches neither, because "es_es" does not start with
    // "e_".
    if (have == wanted ||
        (wanted.find('_') == std::string::npos && have.starts_with(wanted + "_"))) {
      return std::string(voice);
    }
  }
  return std::nullopt;
}

std::optional<std::string> string_field(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  // Missing, non-string and empty values all count as absent, so an empty "name" falls through to
  // "language" instead of failing.
  if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
    return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::optional<std::string_view> voice_language(std::string_view voice) {
  const Language* language = language_of(voice);
  if (language == nullptr) return std::nullopt;
  return language->code;
}

std::string voice_description(std::string_view voice) {
  const std::size_t underscore = voice.find('_');
  // The part after the first underscore, or the whole name when there is none; "af_heart" gives
  // "heart", then "Heart".
  std::string name(underscore == std::string_view::npos ? voice : voice.substr(underscore + 1));
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  std::string traits;
  if (const Language* language = language_of(voice)) traits = std::string(language->name);
  // The second letter gives the gender. For "af_heart" the result is "Heart (American English,
  // female)", for an unlisted first letter as in "xf_a" it is "A (female)", and with no traits it
  // is the name alone.
  if (voice.size() > 1 && (voice[1] == 'f' || voice[1] == 'm')) {
    if (!traits.empty()) traits += ", ";
    traits += voice[1] == 'f' ? "female" : "male";
  }
  return traits.empty() ? name : name + " (" + traits + ")";
}

nlohmann::ordered_json info_data() {
  const nlohmann::ordered_json model_attribution = {
      {"name", "hexgrad"}, {"url", "https://huggingface.co/hexgrad/Kokoro-82M"}};
  nlohmann::ordered_json voices = nlohmann::ordered_json::array();
  for (const std::string_view voice : known_voices()) {
    nlohmann::ordered_json languages = nlohmann::ordered_json::array();
    // The languages array stays empty for a voice whose letter is not in the table.
    if (auto language = voice_language(voice)) languages.push_back(*language);
    voices.push_back({{"name", voice},
                      {"attribution", model_attribution},
                      {"installed", true},
                      {"description", voice_description(voice)},
                      {"version", nullptr},
                      {"languages", std::move(languages)},
                      {"speakers", nullptr}});
  }
  nlohmann::ordered_json program = {
      {"name", "ostrel"},
      {"attribution",
       {{"name", "Ostrel, speaking with Kokoro-82M by hexgrad"},
        {"url", "https://huggingface.co/hexgrad/Kokoro-82M"}}},
      {"installed", true},
      {"description", "Ostrel: local text to speech with the Kokoro model"},
      {"version", OSTREL_VERSION},
      {"voices", std::move(voices)},
      {"supports_synthesize_streaming", true}};
  nlohmann::ordered_json data;
  // The other service kinds are present as empty arrays; ordered_json keeps the keys in the order
  // they are set here.
  data["asr"] = nlohmann::ordered_json::array();
  data["tts"] = nlohmann::ordered_json::array({std::move(program)});
  data["handle"] = nlohmann::ordered_json::array();
  data["intent"] = nlohmann::ordered_json::array();
  data["wake"] = nlohmann::ordered_json::array();
  return data;
}

Result<std::optional<std::string>> choose_voice(const nlohmann::json& voice) {
  // Anything that is not an object, null included, means the default voice rather than an error.
  if (!voice.is_object()) return std::optional<std::string>();
  if (auto name = string_field(voice, "name")) {
    // A known voice name is checked before the name is read as a language, so a real voice is
    // never replaced by another voice of its language.
    if (is_known_voice(*name)) return std::optional<std::string>(*name);
    if (auto by_language = first_voice_of(*name)) return by_language;
    return fail("Voice not found: " + *name);
  }
  if (auto language = string_field(voice, "language")) {
    if (auto by_language = first_voice_of(*language)) return by_language;
    return fail("No voice for language: " + *language);
  }
  return std::optional<std::string>();
}

}  // namespace ostrel::wyoming
