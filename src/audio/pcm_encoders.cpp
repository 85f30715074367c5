// Raw 16-bit PCM, and the same behind a WAV header whose sizes say "unknown":
// RIFF and data sizes of 0xFFFFFFFF, so the header never needs patching and
// readers take the data chunk to the end of the stream.
#include <cstdint>

#include "encoders.h"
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

std::string streamed_wav_header() {
  constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;
  std::string header;
  header += "RIFF";
  put_u32(header, kUnknownSize);
  header += "WAVEfmt ";
  put_u32(header, 16);
  put_u16(header, 1);  // integer PCM
  put_u16(header, 1);  // mono
  put_u32(header, kSpeechSampleRate);
  put_u32(header, kSpeechSampleRate * 2);  // bytes per second
  put_u16(header, 2);                      // bytes per frame
  put_u16(header, 16);                     // bits per sample
  header += "data";
  put_u32(header, kUnknownSize);
  return header;
}

class Pcm16Encoder final : public AudioEncoder {
 public:
  explicit Pcm16Encoder(std::string header) : pending_header_(std::move(header)) {}

  Result<std::string> encode(std::span<const float> samples) override {
    std::string out = std::move(pending_header_);
    pending_header_.clear();
    append_pcm16(samples, out);
    return out;
  }

  Result<std::string> finish() override {
    std::string out = std::move(pending_header_);
    pending_header_.clear();
    return out;
  }

 private:
  std::string pending_header_;
};

}  // namespace

std::unique_ptr<AudioEncoder> make_pcm_encoder() { return std::make_unique<Pcm16Encoder>(""); }

std::unique_ptr<AudioEncoder> make_wav_encoder() {
  return std::make_unique<Pcm16Encoder>(streamed_wav_header());
}

}  // namespace ostrel
