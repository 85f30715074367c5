// The Kokoro voices as speech-dispatcher lists them: name, language tag and
// gender variant. The first letter of a name is its language, the second its
// gender.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace ostrel::sd {

enum class Gender { Female, Male };

struct VoiceEntry {
  std::string_view name;
  std::string_view language;  // "en-US", "en-GB", "es", "fr", "hi", "it", "ja", "pt-BR", "zh"
  Gender gender;
};

std::span<const VoiceEntry> voice_catalog();
const VoiceEntry* find_voice(std::string_view name);
// "female" or "male", the variant column of LIST VOICES.
std::string_view gender_name(Gender gender);

// The voice for a language speech-dispatcher asks for ("en", "en-GB", "en_us",
// "fr-FR", case aside): an exact tag first, then the same primary language,
// preferring `gender` when given. None when no voice speaks the language.
std::optional<std::string_view> voice_for_language(std::string_view language,
                                                   std::optional<Gender> gender);

}  // namespace ostrel::sd
