/*
 * Holds the fixed voice table and looks voices up in it by name and by language tag. Language tags
 * are compared in normalised form, lower case with "_" as "-", first whole and then by primary
 * subtag. pick scans the table in order, so table order decides which voice wins. The returned
 * names view string literals in the constant table, so they stay valid for the whole run.
 */
#include "sd_module/voice_catalog.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace ostrel::sd {

namespace {

constexpr Gender F = Gender::Female;
constexpr Gender M = Gender::Male;

// Within a language the preferred voice of each gender comes first.
constexpr std::array<VoiceEntry, 54> kVoices = {{
    {"af_heart", "en-US", F},  {"af_alloy", "en-US", F},    {"af_aoede", "en-US", F},
    {"af_bella", "en-US", F},  {"af_jessica", "en-US", F},  {"af_kore", "en-US", F},
    {"af_nicole", "en-US", F}, {"af_nova", "en-US", F},     {"af_river", "en-US", F},
    {"af_sarah", "en-US", F},  {"af_sky", "en-US", F},      {"am_michael", "en-US", M},
    {"am_adam", "en-US", M},   {"am_echo", "en-US", M},     {"am_eric", "en-US", M},
    {"am_fenrir", "en-US", M}, {"am_liam", "en-US", M},     {"am_onyx", "en-US", M},
    {"am_puck", "en-US", M},   {"am_santa", "en-US", M},    {"bf_emma", "en-GB", F},
    {"bf_alice", "en-GB", F},  {"bf_isabella", "en-GB", F}, {"bf_lily", "en-GB", F},
    {"bm_george", "en-GB", M}, {"bm_daniel", "en-GB", M},   {"bm_fable", "en-GB", M},
    {"bm_lewis", "en-GB", M},  {"jf_alpha", "ja", F},       {"jf_gongitsune", "ja", F},
    {"jf_nezumi", "ja", F},    {"jf_tebukuro", "ja", F},    {"jm_kumo", "ja", M},
    {"zf_xiaobei", "zh", F},   {"zf_xiaoni", "zh", F},      {"zf_xiaoxiao", "zh", F},
    {"zf_xiaoyi", "zh", F},    {"zm_yunjian", "zh", M},     {"zm_yunxi", "zh", M},
    {"zm_yunxia", "zh", M},    {"zm_yunyang", "zh", M},     {"ef_dora", "es", F},
    {"em_alex", "es", M},      {"em_santa", "es", M},       {"ff_siwis", "fr", F},
    {"hf_alpha", "hi", F},     {"hf_beta", "hi", F},        {"hm_omega", "hi", M},
    {"hm_psi", "hi", M},       {"if_sara", "it", F},        {"im_nicola", "it", M},
    {"pf_dora", "pt-BR", F},   {"pm_alex", "pt-BR", M},     {"pm_santa", "pt-BR", M},
}};

// Lower case, "_" as "-".
std::string normalised_tag(std::string_view tag) {
  std::string out;
  for (char c : tag) {
    // "EN_us" becomes "en-us". Passing tolower an unsigned char keeps it defined for bytes above
    // 127.
    out += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string primary(std::string_view tag) {
  const std::string norm = normalised_tag(tag);
  // The primary subtag is everything before the first dash: "pt_BR" gives "pt" and "fr" stays
  // "fr".
  return norm.substr(0, norm.find('-'));
}

// Returns the first match of the wanted gender. Failing that, it returns the first match of any
// gender, so a language lacking that gender still gets a voice. With no gender given, the first
// match wins.
std::optional<std::string_view> pick(bool (*matches)(const VoiceEntry&, const std::string&),
                                     const std::string& wanted, std::optional<Gender> gender) {
  const VoiceEntry* first = nullptr;
  for (const VoiceEntry& voice : kVoices) {
    if (!matches(voice, wanted)) continue;
    if (!gender || voice.gender == *gender) return voice.name;
    if (!first) first = &voice;
  }
  if (first) return first->name;
  return std::nullopt;
}

}  // namespace

std::span<const VoiceEntry> voice_catalog() { return kVoices; }

// Linear scan with an exact, case-sensitive comparison of names, giving null when none matches.
const VoiceEntry* find_voice(std::string_view name) {
  const auto it = std::find_if(kVoices.begin(), kVoices.end(),
                               [&](const VoiceEntry& voice) { return voice.name == name; });
  return it == kVoices.end() ? nullptr : &*it;
}

// Any value other than Female reads as "male".
std::string_view gender_name(Gender gender) { return gender == F ? "female" : "male"; }

std::optional<std::string_view> voice_for_language(std::string_view language,
                                                   std::optional<Gender> gender) {
  // Exact tags come first: "en_GB" finds bf_emma for female or no gender, and bm_george for male.
  // Only when no tag matches whole is the primary subtag compared. That is how "en" reaches
  // af_heart and "fr-FR" reaches ff_siwis, even for male.
  const std::string exact = normalised_tag(language);
  if (auto voice = pick(
          [](const VoiceEntry& v, const std::string& w) { return normalised_tag(v.language) == w; },
          exact, gender)) {
    return voice;
  }
  return pick([](const VoiceEntry& v, const std::string& w) { return primary(v.language) == w; },
              primary(language), gender);
}

}  // namespace ostrel::sd
