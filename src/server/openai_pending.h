// TEMPORARY: stand-ins for interfaces that land with the encoder and streaming
// work; removed when those are merged.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"
#include "tts/voices.h"

namespace ostrel {

enum class AudioFormat { Mp3, Opus, Aac, Flac, Wav, Pcm };

inline constexpr int kSpeechSampleRate = 24000;

class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  virtual Result<std::string> encode(std::span<const float> samples) = 0;
  virtual Result<std::string> finish() = 0;
};
Result<std::unique_ptr<AudioEncoder>> make_audio_encoder(AudioFormat format);

inline std::string_view audio_content_type(AudioFormat format) {
  switch (format) {
    case AudioFormat::Mp3: return "audio/mpeg";
    case AudioFormat::Opus: return "audio/ogg";
    case AudioFormat::Aac: return "audio/aac";
    case AudioFormat::Flac: return "audio/flac";
    case AudioFormat::Wav: return "audio/wav";
    case AudioFormat::Pcm: return "audio/pcm";
  }
  return "application/octet-stream";
}

inline std::string_view audio_format_name(AudioFormat format) {
  switch (format) {
    case AudioFormat::Mp3: return "mp3";
    case AudioFormat::Opus: return "opus";
    case AudioFormat::Aac: return "aac";
    case AudioFormat::Flac: return "flac";
    case AudioFormat::Wav: return "wav";
    case AudioFormat::Pcm: return "pcm";
  }
  return "";
}

inline std::optional<AudioFormat> audio_format_named(std::string_view name) {
  if (name == "mp3") return AudioFormat::Mp3;
  if (name == "opus") return AudioFormat::Opus;
  if (name == "aac") return AudioFormat::Aac;
  if (name == "flac") return AudioFormat::Flac;
  if (name == "wav") return AudioFormat::Wav;
  if (name == "pcm") return AudioFormat::Pcm;
  return std::nullopt;
}

struct VoiceBlend {
  std::string text;
  std::string canonical_text() const { return text; }
};
inline Result<VoiceBlend> parse_voice_blend(std::string_view text) {
  if (is_known_voice(text)) return VoiceBlend{std::string(text)};
  return fail("not a voice");
}

}  // namespace ostrel
