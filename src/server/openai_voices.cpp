/*
 * Turns the voice a speech request names into one Kokoro voice or a canonical blend, and reads a
 * language and gender from a Kokoro name's first two letters. resolve_speech_voice tries a known
 * Kokoro voice, then the OpenAI name table, then the blend parser, and builds the long error text
 * only after all three miss. openai_voice_names hands out the same table that resolution searches.
 */
#include "server/openai_voices.h"

#include <algorithm>
#include <array>

#include "tts/voices.h"

namespace ostrel {

namespace {

constexpr std::array<OpenAiVoiceName, 9> kOpenAiNames{{
    {"alloy", "am_adam"},
    {"ash", "af_nicole"},
    {"coral", "bf_emma"},
    {"echo", "af_bella"},
    {"fable", "af_sarah"},
    {"onyx", "bm_george"},
    {"nova", "bf_isabella"},
    {"sage", "am_michael"},
    {"shimmer", "af_sky"},
}};

// The blend parser's reason names the part at fault.
std::string unknown_voice_message(std::string_view reason) {
  // The message lists every Kokoro voice, then each OpenAI name as "alloy = am_adam",
  // comma-separated.
  std::string message = std::string(reason) + ". Use a Kokoro voice (";
  const char* separator = "";
  for (std::string_view known : known_voices()) {
    message.append(separator).append(known);
    separator = ", ";
  }
  message += "), an OpenAI voice name (";
  separator = "";
  for (const auto& name : kOpenAiNames) {
    message.append(separator).append(name.openai).append(" = ").append(name.kokoro);
    separator = ", ";
  }
  message += ") or a blend of Kokoro voices such as af_bella+af_sky or af_bella(2)+af_sky(1).";
  return message;
}

}  // namespace

std::span<const OpenAiVoiceName> openai_voice_names() { return kOpenAiNames; }

Result<std::string> resolve_speech_voice(std::string_view voice) {
  if (is_known_voice(voice)) return std::string(voice);
  const auto* named =
      std::find_if(kOpenAiNames.begin(), kOpenAiNames.end(),
                   [&](const OpenAiVoiceName& name) { return name.openai == voice; });
  if (named != kOpenAiNames.end()) return std::string(named->kokoro);
  // The blend parser's error is kept for the message, naming the part that failed.
  auto blend = parse_voice_blend(voice);
  // The blend's canonical text is returned, not the caller's spelling of it.
  if (blend) return blend->canonical_text();
  return fail(unknown_voice_message(blend.error()));
}

VoiceTraits voice_traits(std::string_view kokoro_voice) {
  VoiceTraits traits{"", ""};
  // A name under two characters gives empty language and gender; a longer name with an unlisted
  // first letter keeps an empty language. Example: "bm_george" gives "en-GB" and "male".
  if (kokoro_voice.size() < 2) return traits;
  switch (kokoro_voice[0]) {
    case 'a': traits.language = "en-US"; break;
    case 'b': traits.language = "en-GB"; break;
    case 'e': traits.language = "es"; break;
    case 'f': traits.language = "fr"; break;
    case 'h': traits.language = "hi"; break;
    case 'i': traits.language = "it"; break;
    case 'j': traits.language = "ja"; break;
    case 'p': traits.language = "pt-BR"; break;
    case 'z': traits.language = "zh"; break;
    default: break;
  }
  // Any second letter other than 'f' or 'm' leaves the gender empty.
  if (kokoro_voice[1] == 'f') traits.gender = "female";
  if (kokoro_voice[1] == 'm') traits.gender = "male";
  return traits;
}

}  // namespace ostrel
