/*
 * Clips and rounds each float through pcm16_sample, then appends it as two little-endian bytes.
 */
#include "samples.h"

namespace ostrel {

void append_pcm16(std::span<const float> samples, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + samples.size() * 2);
  char* at = out.data() + start;
  for (const float sample : samples) {
    // The cast keeps the two's-complement bits, so -1 (0xFFFF) is written FF FF.
    const auto value = static_cast<std::uint16_t>(pcm16_sample(sample));
    *at++ = static_cast<char>(value & 0xFF);
    *at++ = static_cast<char>(value >> 8);
  }
}

}  // namespace ostrel
