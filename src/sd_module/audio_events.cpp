/*
 * Encodes 16-bit mono samples as 705 audio blocks, undoes the byte escaping for tests, and turns a
 * byte stream into gain-scaled samples.
 */
#include "sd_module/audio_events.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel::sd {

namespace {

constexpr char kEscape = 0x7d;
constexpr char kInvert = 0x20;

}  // namespace

std::string audio_event(std::span<const std::int16_t> samples, int sample_rate) {
  // The header lines give the format and the sample count; the NUL after "705-AUDIO" separates
  // them from the escaped bytes.
  std::string out =
      "705-bits=16\n705-num_channels=1\n705-sample_rate=" + std::to_string(sample_rate) +
      "\n705-num_samples=" + std::to_string(samples.size()) + "\n705-big_endian=0\n705-AUDIO";
  out += '\0';
  out.reserve(out.size() + samples.size() * 2 + 16);
  for (const std::int16_t sample : samples) {
    const auto value = static_cast<std::uint16_t>(sample);
    for (const char byte : {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}) {
      // Low byte first. For example, sample 10 gives 0x0A, escaped to kEscape and 0x2A, then 0x00.
      if (byte == '\n' || byte == kEscape) {
        out += kEscape;
        out += static_cast<char>(byte ^ kInvert);
      } else {
        out += byte;
      }
    }
  }
  out += "\n705 AUDIO\n";
  return out;
}

std::string unescape_audio(std::string_view escaped) {
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    // A kEscape as the final byte has nothing after it and is copied as it stands.
    if (escaped[i] == kEscape && i + 1 < escaped.size()) {
      out += static_cast<char>(escaped[++i] ^ kInvert);
    } else {
      out += escaped[i];
    }
  }
  return out;
}

std::vector<std::int16_t> PcmSamples::push(std::string_view bytes) {
  // A byte left over from an odd-length read waits in carry_; for example, 5 bytes give 2 samples
  // and keep 1.
  carry_.append(bytes);
  const std::size_t count = carry_.size() / 2;
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto low = static_cast<unsigned char>(carry_[2 * i]);
    const auto high = static_cast<unsigned char>(carry_[2 * i + 1]);
    const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    if (gain_ == 1.0f) {
      samples[i] = raw;
    } else {
      // For example, raw 20000 with gain 2.0 rounds to 40000 and is clipped to 32767.
      const float scaled = std::round(static_cast<float>(raw) * gain_);
      samples[i] = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    }
  }
  carry_.erase(0, count * 2);
  return samples;
}

}  // namespace ostrel::sd
