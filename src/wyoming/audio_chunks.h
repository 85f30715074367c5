// Speech samples as Wyoming audio: 16-bit little-endian mono PCM at 24 kHz,
// cut into chunks of at most kChunkSamples samples.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace ostrel::wyoming {

inline constexpr int kRate = 24000;
inline constexpr int kWidth = 2;
inline constexpr int kChannels = 1;
inline constexpr std::size_t kChunkSamples = 2048;

// Each float in [-1, 1] as round(x * 32767); values outside are clipped.
// The same rounding as libsndfile's when the speech module writes a WAV file.
void append_pcm16(std::string& out, std::span<const float> samples);

// {"rate", "width", "channels", "timestamp"}: the data of audio-start and
// audio-chunk, the timestamp in milliseconds from the start of the audio.
nlohmann::ordered_json audio_format_data(std::size_t samples_before);

}  // namespace ostrel::wyoming
