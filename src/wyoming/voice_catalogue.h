// The Kokoro voices as Wyoming describes them: a language per voice, taken
// from the first letter of its name, and a description a person can read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace ostrel::wyoming {

// "en_US" for "af_heart": a en_US, b en_GB, e es_ES, f fr_FR, h hi_IN,
// i it_IT, j ja_JP, p pt_BR, z zh_CN; none for another first letter.
std::optional<std::string_view> voice_language(std::string_view voice);

// "Heart (American English, female)".
std::string voice_description(std::string_view voice);

// The data of the "info" event: one TTS program, "ostrel", with every voice.
nlohmann::ordered_json info_data();

// The voice a synthesize event's "voice" object asks for: its "name" when
// that is a voice; otherwise the first voice of its "language" (or of a
// language given as the name, as some clients send it; "en-US", "en_us" and
// "en" all match American English first). Neither given: none, meaning the
// default voice. A voice or language we do not have is an error.
Result<std::optional<std::string>> choose_voice(const nlohmann::json& voice);

}  // namespace ostrel::wyoming
