// The WAV header of mono 16-bit PCM at kSpeechSampleRate, and whole WAV files
// of it: a stream's header says "size unknown", a file's says its sizes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "support/result.h"

namespace ostrel {

// RIFF and data sizes that say "unknown": readers take the data to the end.
inline constexpr std::uint32_t kUnknownWavSize = 0xFFFFFFFF;

// The 44-byte header before `data_bytes` of samples (kUnknownWavSize: a stream).
std::string pcm16_wav_header(std::uint32_t data_bytes);

// A complete file: header with its sizes, then the samples as 16-bit PCM
// (clipped to [-1, 1]). Fails when the data would not fit a WAV's 32-bit sizes.
Result<std::string> pcm16_wav_file(std::span<const float> samples);

}  // namespace ostrel
