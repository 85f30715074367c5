#include "wyoming/audio_chunks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ostrel::wyoming {

void append_pcm16(std::string& out, std::span<const float> samples) {
  out.reserve(out.size() + samples.size() * 2);
  for (const float sample : samples) {
    // NaN becomes silence rather than whatever the cast would make of it.
    const float clipped = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
    const auto value = static_cast<std::int16_t>(std::lrintf(clipped * 32767.0f));
    const auto bits = static_cast<std::uint16_t>(value);
    out += static_cast<char>(bits & 0xFF);
    out += static_cast<char>(bits >> 8);
  }
}

nlohmann::ordered_json audio_format_data(std::size_t samples_before) {
  return {{"rate", kRate},
          {"width", kWidth},
          {"channels", kChannels},
          {"timestamp", samples_before * 1000 / kRate}};
}

}  // namespace ostrel::wyoming
