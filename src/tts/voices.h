// The fixed voice catalogue that the HTTP API advertises.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace ostrel {

// The 11 identifiers in catalogue order, af_heart first; a new list per call.
std::vector<std::string> get_available_voices();

// Every voice the speech engine ships (the window offers the same keys), a
// superset of the advertised catalogue, grouped by language.
std::span<const std::string_view> known_voices();
bool is_known_voice(std::string_view voice);

// A voice, or several mixed by weight: "af_bella", "af_bella+af_sky",
// "af_bella(2)+af_sky(1)" (a part without a weight weighs 1).
struct VoiceBlendPart {
  std::string name;
  float weight = 1.0f;
};
struct VoiceBlend {
  std::vector<VoiceBlendPart> parts;
  // The form the speech module is given: a single voice as its name, a
  // blend's parts joined by "+", each weight other than 1 in brackets.
  std::string canonical_text() const;
};
inline constexpr std::size_t kMaxBlendVoices = 8;
// Every part a known voice, every weight finite and above 0, at most
// kMaxBlendVoices parts; the error says which part is wrong.
Result<VoiceBlend> parse_voice_blend(std::string_view text);

// The speaking rates a request may ask for; the engine's work and memory grow
// with 1/speed, and outside this range it produces nothing useful.
inline constexpr float kMinSpeed = 0.25f;
inline constexpr float kMaxSpeed = 4.0f;
// False for NaN and the infinities too.
bool is_usable_speed(float speed);

}  // namespace ostrel
