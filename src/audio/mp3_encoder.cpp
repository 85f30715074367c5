// MP3 through LAME at a constant bit rate and without the Xing/Info frame:
// that frame only helps when it can be rewritten once the length is known,
// and a stale one makes decoders stop early. With a constant bit rate a
// decoder finds the duration from the stream's size.
#include <lame/lame.h>

#include <vector>

#include "encoders.h"
#include "samples.h"

namespace ostrel {
namespace {

class Mp3Encoder final : public AudioEncoder {
 public:
  explicit Mp3Encoder(lame_global_flags* lame) : lame_(lame) {}
  ~Mp3Encoder() override { lame_close(lame_); }
  Mp3Encoder(const Mp3Encoder&) = delete;
  Mp3Encoder& operator=(const Mp3Encoder&) = delete;

  Result<std::string> encode(std::span<const float> samples) override {
    std::string out;
    // Bounded blocks keep the scratch buffers small for long inputs.
    constexpr std::size_t kBlock = 8192;
    for (std::size_t at = 0; at < samples.size(); at += kBlock) {
      const auto block = samples.subspan(at, std::min(kBlock, samples.size() - at));
      clean_.resize(block.size());
      for (std::size_t i = 0; i < block.size(); ++i) clean_[i] = clean_sample(block[i]);
      // LAME's own bound for one call's output.
      bytes_.resize(block.size() * 5 / 4 + 7200);
      const int written = lame_encode_buffer_ieee_float(
          lame_, clean_.data(), clean_.data(), static_cast<int>(block.size()), bytes_.data(),
          static_cast<int>(bytes_.size()));
      if (written < 0) return fail("MP3 encoding failed", "LAME error " + std::to_string(written));
      out.append(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::size_t>(written));
    }
    return out;
  }

  Result<std::string> finish() override {
    bytes_.resize(7200);
    const int written = lame_encode_flush(lame_, bytes_.data(), static_cast<int>(bytes_.size()));
    if (written < 0) return fail("MP3 encoding failed", "LAME error " + std::to_string(written));
    return std::string(reinterpret_cast<const char*>(bytes_.data()),
                       static_cast<std::size_t>(written));
  }

 private:
  lame_global_flags* lame_;
  std::vector<float> clean_;
  std::vector<unsigned char> bytes_;
};

}  // namespace

Result<std::unique_ptr<AudioEncoder>> make_mp3_encoder() {
  lame_global_flags* lame = lame_init();
  if (!lame) return fail("MP3 encoder unavailable", "lame_init failed");
  auto encoder = std::make_unique<Mp3Encoder>(lame);
  lame_set_in_samplerate(lame, kSpeechSampleRate);
  lame_set_out_samplerate(lame, kSpeechSampleRate);
  lame_set_num_channels(lame, 1);
  lame_set_mode(lame, MONO);
  lame_set_VBR(lame, vbr_off);
  lame_set_brate(lame, kMp3BitRate / 1000);
  lame_set_quality(lame, kMp3Quality);
  lame_set_bWriteVbrTag(lame, 0);
  if (lame_init_params(lame) < 0) return fail("MP3 encoder unavailable", "bad LAME parameters");
  return encoder;
}

}  // namespace ostrel
