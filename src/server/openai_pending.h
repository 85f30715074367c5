// TEMPORARY: stand-ins for the streaming interfaces until that work is merged.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"
#include "tts/voices.h"

namespace ostrel {

struct VoiceBlend {
  std::string text;
  std::string canonical_text() const { return text; }
};
inline Result<VoiceBlend> parse_voice_blend(std::string_view text) {
  if (is_known_voice(text)) return VoiceBlend{std::string(text)};
  return fail("not a voice");
}

}  // namespace ostrel
