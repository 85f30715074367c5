// The voices of the OpenAI-style speech route: every Kokoro voice by its own
// name, OpenAI's voice names mapped to Kokoro voices, and weighted blends.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "support/result.h"

namespace ostrel {

struct OpenAiVoiceName {
  std::string_view openai;  // "alloy"
  std::string_view kokoro;  // "am_adam"
};

// OpenAI's voice names in their own order, each with the Kokoro voice it means.
std::span<const OpenAiVoiceName> openai_voice_names();

// The voice to speak with: a Kokoro voice, the Kokoro voice an OpenAI name
// maps to, or a blend in its canonical form. The error names the valid voices.
Result<std::string> resolve_speech_voice(std::string_view voice);

// What a Kokoro voice's name tells: its first letter the language
// ("en-US", "en-GB", "es", "fr", "hi", "it", "ja", "pt-BR", "zh"), its second
// the gender ("female", "male").
struct VoiceTraits {
  std::string_view language;
  std::string_view gender;
};
VoiceTraits voice_traits(std::string_view kokoro_voice);

}  // namespace ostrel
