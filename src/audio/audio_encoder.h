// Audio containers written as they are produced, for answers that stream:
// every byte an encoder hands out is final, nothing is patched afterwards, so a
// client can play the stream while the rest is still being spoken.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"

namespace ostrel {

// The rate of every sample the speech module produces.
inline constexpr int kSpeechSampleRate = 24000;

// Bit rates, the same for every request. MP3: constant, the lowest at which
// LAME keeps the whole 12 kHz band of 24 kHz speech (below it LAME low-passes),
// at LAME's default quality. Opus: variable around its target, plenty for
// speech. AAC: libavcodec's native encoder, which needs more than Opus for the
// same band.
inline constexpr int kMp3BitRate = 64000;
inline constexpr int kMp3Quality = 3;
inline constexpr int kOpusBitRate = 32000;
inline constexpr int kAacBitRate = 64000;

enum class AudioFormat { Mp3, Opus, Aac, Flac, Wav, Pcm };

// "mp3", "opus", "aac", "flac", "wav", "pcm"; none for any other name.
std::optional<AudioFormat> audio_format_named(std::string_view name);
std::string_view audio_format_name(AudioFormat format);
// "audio/mpeg", "audio/ogg", "audio/aac", "audio/flac", "audio/wav", "audio/pcm".
std::string_view audio_content_type(AudioFormat format);

// One stream of mono samples at kSpeechSampleRate, floats in [-1, 1] (values
// outside are clipped), into one container.
class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  // The bytes that are ready once `samples` are taken in; the container's
  // header comes with the first call. May be empty while the codec buffers.
  virtual Result<std::string> encode(std::span<const float> samples) = 0;
  // Flushes what the codec holds and ends the container; call once, last.
  virtual Result<std::string> finish() = 0;
};

Result<std::unique_ptr<AudioEncoder>> make_audio_encoder(AudioFormat format);

}  // namespace ostrel
