#include "wav_file.h"

#include "audio_encoder.h"
#include "samples.h"

namespace ostrel {

namespace {

void put_u16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

constexpr std::uint32_t kHeaderAfterRiffSize = 36;  // "WAVE", the fmt chunk, the data chunk's head

}  // namespace

std::string pcm16_wav_header(std::uint32_t data_bytes) {
  const std::uint32_t riff_size =
      data_bytes == kUnknownWavSize ? kUnknownWavSize : kHeaderAfterRiffSize + data_bytes;
  std::string header;
  header += "RIFF";
  put_u32(header, riff_size);
  header += "WAVEfmt ";
  put_u32(header, 16);
  put_u16(header, 1);  // integer PCM
  put_u16(header, 1);  // mono
  put_u32(header, kSpeechSampleRate);
  put_u32(header, kSpeechSampleRate * 2);  // bytes per second
  put_u16(header, 2);                      // bytes per frame
  put_u16(header, 16);                     // bits per sample
  header += "data";
  put_u32(header, data_bytes);
  return header;
}

Result<std::string> pcm16_wav_file(std::span<const float> samples) {
  // Even sizes below the unknown marker, with room for the rest of the header.
  constexpr std::size_t kMaxSamples = (kUnknownWavSize - kHeaderAfterRiffSize - 1) / 2;
  if (samples.size() > kMaxSamples)
    return fail("the audio is too long for a WAV file: " + std::to_string(samples.size()) +
                " samples");
  std::string file = pcm16_wav_header(static_cast<std::uint32_t>(samples.size() * 2));
  append_pcm16(samples, file);
  return file;
}

}  // namespace ostrel
