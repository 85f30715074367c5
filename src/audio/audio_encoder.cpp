/*
 * Maps each audio format to its request name and content type through one table, and builds the
 * matching encoder for a format.
 */
#include "audio_encoder.h"

#include <array>
#include <utility>

#include "encoders.h"

namespace ostrel {
namespace {

struct FormatNames {
  AudioFormat format;
  std::string_view name;
  std::string_view content_type;
};

// names_of indexes this table by the enum's value, so its rows must stay in AudioFormat's
// declaration order, Mp3 at 0 to Pcm at 5.
constexpr std::array<FormatNames, 6> kFormats{{
    {AudioFormat::Mp3, "mp3", "audio/mpeg"},
    {AudioFormat::Opus, "opus", "audio/ogg"},
    {AudioFormat::Aac, "aac", "audio/aac"},
    {AudioFormat::Flac, "flac", "audio/flac"},
    {AudioFormat::Wav, "wav", "audio/wav"},
    {AudioFormat::Pcm, "pcm", "audio/pcm"},
}};

const FormatNames& names_of(AudioFormat format) {
  return kFormats[static_cast<std::size_t>(std::to_underlying(format))];
}

}  // namespace

std::optional<AudioFormat> audio_format_named(std::string_view name) {
  for (const auto& entry : kFormats) {
    // Exact, case-sensitive match; "MP3" gives none.
    if (entry.name == name) return entry.format;
  }
  return std::nullopt;
}

std::string_view audio_format_name(AudioFormat format) { return names_of(format).name; }

std::string_view audio_content_type(AudioFormat format) { return names_of(format).content_type; }

Result<std::unique_ptr<AudioEncoder>> make_audio_encoder(AudioFormat format) {
  switch (format) {
    case AudioFormat::Mp3: return make_mp3_encoder();
    case AudioFormat::Opus: return make_opus_encoder();
    case AudioFormat::Aac: return make_aac_encoder();
    case AudioFormat::Flac: return make_flac_encoder();
    case AudioFormat::Wav: return make_wav_encoder();
    case AudioFormat::Pcm: return make_pcm_encoder();
  }
  // Reached only by a value outside the six named enumerators, since every case returns.
  return fail("Unknown audio format");
}

}  // namespace ostrel
