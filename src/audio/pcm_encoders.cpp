// Raw 16-bit PCM, and the same behind a WAV header whose sizes say "unknown":
// RIFF and data sizes of 0xFFFFFFFF, so the header never needs patching and
// readers take the data chunk to the end of the stream.
#include "encoders.h"
#include "samples.h"
#include "wav_file.h"

namespace ostrel {
namespace {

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
  return std::make_unique<Pcm16Encoder>(pcm16_wav_header(kUnknownWavSize));
}

}  // namespace ostrel
