// The fixed voice catalogue that the HTTP API advertises.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The 11 identifiers in catalogue order, af_heart first; a new list per call.
std::vector<std::string> get_available_voices();

// Every voice the speech engine ships (the window offers the same keys), a
// superset of the advertised catalogue, grouped by language.
std::span<const std::string_view> known_voices();
bool is_known_voice(std::string_view voice);

// The speaking rates a request may ask for; the engine's work and memory grow
// with 1/speed, and outside this range it produces nothing useful.
inline constexpr float kMinSpeed = 0.25f;
inline constexpr float kMaxSpeed = 4.0f;
// False for NaN and the infinities too.
bool is_usable_speed(float speed);

}  // namespace ostrel
