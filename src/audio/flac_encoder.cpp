// FLAC written front to back: the encoder gets no seek callback, so it never
// goes back to fill in STREAMINFO's length, frame sizes and MD5 (they stay
// "unknown", which decoders accept by reading to the end) and writes no seek
// table. 16-bit samples, libFLAC's default compression level.
#include <FLAC/stream_encoder.h>

#include <vector>

#include "encoders.h"
#include "samples.h"

namespace ostrel {
namespace {

class FlacEncoder final : public AudioEncoder {
 public:
  explicit FlacEncoder(FLAC__StreamEncoder* flac) : flac_(flac) {}
  ~FlacEncoder() override { FLAC__stream_encoder_delete(flac_); }
  FlacEncoder(const FlacEncoder&) = delete;
  FlacEncoder& operator=(const FlacEncoder&) = delete;

  Status start() {
    const auto status = FLAC__stream_encoder_init_stream(flac_, &FlacEncoder::write, nullptr,
                                                         nullptr, nullptr, this);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
      return fail("FLAC encoder unavailable", FLAC__StreamEncoderInitStatusString[status]);
    }
    return {};
  }

  Result<std::string> encode(std::span<const float> samples) override {
    values_.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) values_[i] = pcm16_sample(samples[i]);
    const FLAC__int32* channels[] = {values_.data()};
    if (!samples.empty() &&
        !FLAC__stream_encoder_process(flac_, channels, static_cast<uint32_t>(samples.size()))) {
      return failure();
    }
    return take();
  }

  Result<std::string> finish() override {
    if (!FLAC__stream_encoder_finish(flac_)) return failure();
    return take();
  }

 private:
  static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                              size_t bytes, uint32_t, uint32_t, void* self) {
    static_cast<FlacEncoder*>(self)->out_.append(reinterpret_cast<const char*>(buffer), bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }

  std::unexpected<std::string> failure() const {
    return fail("FLAC encoding failed",
                FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(flac_)]);
  }

  std::string take() {
    std::string out = std::move(out_);
    out_.clear();
    return out;
  }

  FLAC__StreamEncoder* flac_;
  std::vector<FLAC__int32> values_;
  std::string out_;  // what the write callback handed over since the last call
};

}  // namespace

Result<std::unique_ptr<AudioEncoder>> make_flac_encoder() {
  FLAC__StreamEncoder* flac = FLAC__stream_encoder_new();
  if (!flac) return fail("FLAC encoder unavailable", "out of memory");
  auto encoder = std::make_unique<FlacEncoder>(flac);
  FLAC__stream_encoder_set_channels(flac, 1);
  FLAC__stream_encoder_set_bits_per_sample(flac, 16);
  FLAC__stream_encoder_set_sample_rate(flac, kSpeechSampleRate);
  FLAC__stream_encoder_set_compression_level(flac, 5);
  if (auto started = encoder->start(); !started) return std::unexpected(started.error());
  return encoder;
}

}  // namespace ostrel
