// Sample forms shared by the encoders: every float taken in is cleaned the
// same way before a codec sees it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ostrel {

// Clipped to [-1, 1]; NaN becomes silence.
inline float clean_sample(float sample) {
  if (!(sample == sample)) return 0.0f;
  return sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
}

inline std::int16_t pcm16_sample(float sample) {
  const float scaled = clean_sample(sample) * 32767.0f;
  return static_cast<std::int16_t>(scaled < 0 ? scaled - 0.5f : scaled + 0.5f);
}

// `samples` as signed 16-bit little-endian bytes, appended to `out`.
void append_pcm16(std::span<const float> samples, std::string& out);

}  // namespace ostrel
