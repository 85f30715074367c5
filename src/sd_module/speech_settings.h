// The message settings speech-dispatcher sends in SET blocks before each
// message, and what they mean for a request to Ostrel: the voice, the speed
// and the gain applied to the samples.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace ostrel::sd {

struct SpeechSettings {
  int rate = 0;                 // -100 .. 100
  int pitch = 0;                // -100 .. 100, not supported by the model
  int volume = 100;             // -100 .. 100
  std::string language;         // "en-US", "fr", ... or empty
  std::string voice_type;       // "FEMALE1", "MALE2", ... or empty
  std::string synthesis_voice;  // a voice name from LIST VOICES, or empty
};

// One name=value line of a SET block. Unknown names and the settings that
// need no work here (punctuation, spelling, capital letters, pitch range) are
// taken and ignored; a number out of range or not a number is refused.
Status apply_setting(SpeechSettings& settings, std::string_view name, std::string_view value);

// Rate to speed: each 50 points double or halve it, so -100 is 0.25, 0 is 1.0
// and 100 is 4.0, the range Ostrel's API takes.
float speed_for_rate(int rate);

// Volume to a factor on the samples: 100 leaves them as they are, 0 halves
// them, -100 silences them.
float gain_for_volume(int volume);

// The voice to speak with: the synthesis voice when it is one of ours, else
// one for the language (and the gender of the voice type), else af_heart.
std::string_view chosen_voice(const SpeechSettings& settings);

}  // namespace ostrel::sd
