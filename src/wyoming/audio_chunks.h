// Speech samples as Wyoming audio: 16-bit little-endian mono PCM at 24 kHz
// (audio/samples.h makes the bytes), cut into chunks of at most kChunkSamples
// samples.
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

#include "audio/audio_encoder.h"

namespace ostrel::wyoming {

inline constexpr int kRate = kSpeechSampleRate;
inline constexpr int kWidth = 2;
inline constexpr int kChannels = 1;
inline constexpr std::size_t kChunkSamples = 2048;

// {"rate", "width", "channels", "timestamp"}: the data of audio-start and
// audio-chunk, the timestamp in milliseconds from the start of the audio.
nlohmann::ordered_json audio_format_data(std::size_t samples_before);

}  // namespace ostrel::wyoming
