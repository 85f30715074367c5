/*
 * Turns speech-dispatcher's SET lines into a SpeechSettings record, then derives the request
 * speed, the sample gain and the voice name from it. apply_setting fills the record one line at a
 * time. speed_for_rate, gain_for_volume and chosen_voice read the record afterwards, and
 * chosen_voice also consults the voice catalog.
 */
#include "sd_module/speech_settings.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "sd_module/voice_catalog.h"

namespace ostrel::sd {

namespace {

// The whole text must be a base-10 int within low..high, or the result is nothing. For -100..100,
// "50" gives 50, while "50x", "101" and an empty string give nothing.
std::optional<int> number_within(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

// The dispatcher writes "NULL" for a setting it has no value for.
std::string text_or_empty(std::string_view value) {
  return value == "NULL" ? std::string() : std::string(value);
}

}  // namespace

Status apply_setting(SpeechSettings& settings, std::string_view name, std::string_view value) {
  // All three numeric settings share this parser, and a refused value leaves the field as it was.
  auto set_number = [&](int& field) -> Status {
    const auto number = number_within(value, -100, 100);
    if (!number) return fail("Invalid value for " + std::string(name), value);
    field = *number;
    return {};
  };
  if (name == "rate") return set_number(settings.rate);
  if (name == "pitch") return set_number(settings.pitch);
  if (name == "volume") return set_number(settings.volume);
  // Text settings are stored as given, but "NULL" clears them, so chosen_voice falls back to the
  // next rule.
  if (name == "language") {
    settings.language = text_or_empty(value);
  } else if (name == "voice") {
    settings.voice_type = text_or_empty(value);
  } else if (name == "synthesis_voice") {
    settings.synthesis_voice = text_or_empty(value);
  }
  return {};
}

// Rate 25 gives 2^(25/50), about 1.41, and rate -50 gives 0.5.
float speed_for_rate(int rate) { return std::exp2(static_cast<float>(rate) / 50.0f); }

// Volume 50 gives 150/200 = 0.75.
float gain_for_volume(int volume) { return static_cast<float>(volume + 100) / 200.0f; }

std::string_view chosen_voice(const SpeechSettings& settings) {
  if (const VoiceEntry* voice = find_voice(settings.synthesis_voice)) return voice->name;
  std::optional<Gender> gender;
  if (settings.voice_type.starts_with("FEMALE")) {
    gender = Gender::Female;
  } else if (settings.voice_type.starts_with("MALE")) {
    gender = Gender::Male;
  }
  // If the language is set but no voice speaks it, the en-US lookup below still honours the
  // gender, and af_heart is reached only if that lookup also finds nothing.
  if (!settings.language.empty()) {
    if (auto voice = voice_for_language(settings.language, gender)) return *voice;
  }
  if (auto voice = voice_for_language("en-US", gender)) return *voice;
  return "af_heart";
}

}  // namespace ostrel::sd
