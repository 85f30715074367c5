// Interim: speech as one block from the whole-text generation, until the
// segment-by-segment stream is merged. Removed with that merge.
#include <cstdint>
#include <cstring>

#include "tts/speech_stream.h"

namespace ostrel {

namespace {

class WholeTextStream final : public SpeechStream {
 public:
  explicit WholeTextStream(PcmBlock samples) : samples_(std::move(samples)) {}
  boost::asio::awaitable<Result<std::optional<PcmBlock>>> next() override {
    if (done_) co_return std::optional<PcmBlock>();
    done_ = true;
    co_return std::optional<PcmBlock>(std::move(samples_));
  }

 private:
  PcmBlock samples_;
  bool done_ = false;
};

}  // namespace

boost::asio::awaitable<Result<std::unique_ptr<SpeechStream>>> stream_speech(
    App app, TtsRequest request, GenerationOptions options) {
  auto wav = co_await generate_audio(app, std::move(request), std::move(options));
  if (!wav) co_return fail(wav.error());
  const std::span<const std::uint8_t> bytes(wav->data(), wav->size());
  PcmBlock samples;
  // A 16-bit mono WAV file: find the "data" chunk.
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      const std::size_t end = std::min<std::size_t>(bytes.size(), at + 8 + size);
      for (std::size_t i = at + 8; i + 1 < end; i += 2) {
        std::int16_t value = 0;
        std::memcpy(&value, bytes.data() + i, 2);
        samples.push_back(static_cast<float>(value) / 32767.0f);
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  co_return std::unique_ptr<SpeechStream>(std::make_unique<WholeTextStream>(std::move(samples)));
}

}  // namespace ostrel
