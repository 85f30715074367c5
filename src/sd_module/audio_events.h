// Audio handed to speech-dispatcher, which plays it itself: 705 blocks of
// 16-bit mono samples, the sample bytes escaped so that no line break appears
// inside them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::sd {

inline constexpr int kSampleRate = 24000;
// Samples per 705 block: 0.1 s, small enough for a STOP to cut in quickly.
inline constexpr std::size_t kBlockSamples = 2400;

// One 705 block, its last line included.
std::string audio_event(std::span<const std::int16_t> samples, int sample_rate = kSampleRate);

// The sample bytes of a 705 block's data line, unescaped; for tests and the fuzzer.
std::string unescape_audio(std::string_view escaped);

// Little-endian 16-bit samples from a byte stream that may split a sample
// between two reads; each sample is scaled by `gain` and clipped.
class PcmSamples {
 public:
  explicit PcmSamples(float gain) : gain_(gain) {}
  std::vector<std::int16_t> push(std::string_view bytes);

 private:
  float gain_;
  std::string carry_;
};

}  // namespace ostrel::sd
