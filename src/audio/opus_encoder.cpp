// Ogg Opus at the speech rate (Opus codes 24 kHz natively; OpusHead records
// it). Every encode() call ends with its pages flushed, so what it took in
// leaves at once; finish() pads the encoder's look-ahead and the last frame,
// marks the final page end-of-stream and sets its granule position so that
// decoders trim the padding and keep the whole tail.
#include <ogg/ogg.h>
#include <opus/opus.h>

#include <cstdint>
#include <random>
#include <vector>

#include "encoders.h"
#include "samples.h"

namespace ostrel {
namespace {

constexpr int kFrameSamples = kSpeechSampleRate / 50;     // 20 ms
constexpr int kGranuleScale = 48000 / kSpeechSampleRate;  // Ogg Opus counts at 48 kHz
constexpr int kMaxPacketBytes = 4000;

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

class OpusOggEncoder final : public AudioEncoder {
 public:
  OpusOggEncoder(OpusEncoder* opus, int lookahead) : opus_(opus), lookahead_(lookahead) {
    ogg_stream_init(&stream_, static_cast<int>(std::random_device{}() & 0x7FFFFFFF));
    std::string head = "OpusHead";
    head += '\x01';                                                           // version
    head += '\x01';                                                           // channels
    put_le(head, static_cast<std::uint32_t>(lookahead_ * kGranuleScale), 2);  // pre-skip
    put_le(head, kSpeechSampleRate, 4);                                       // input rate
    put_le(head, 0, 2);                                                       // output gain
    head += '\x00';                                                           // mapping family
    add_packet(head, /*granule=*/0, /*first=*/true, /*last=*/false);
    flush_pages(pending_);  // OpusHead sits alone on the first page

    const std::string vendor = opus_get_version_string();
    std::string tags = "OpusTags";
    put_le(tags, static_cast<std::uint32_t>(vendor.size()), 4);
    tags += vendor;
    put_le(tags, 0, 4);  // no comments
    add_packet(tags, 0, false, false);
    flush_pages(pending_);  // audio starts on a fresh page
  }

  ~OpusOggEncoder() override {
    ogg_stream_clear(&stream_);
    opus_encoder_destroy(opus_);
  }
  OpusOggEncoder(const OpusOggEncoder&) = delete;
  OpusOggEncoder& operator=(const OpusOggEncoder&) = delete;

  Result<std::string> encode(std::span<const float> samples) override {
    std::string out = take_pending();
    input_samples_ += samples.size();
    for (const float sample : samples) {
      buffer_.push_back(clean_sample(sample));
      if (buffer_.size() == kFrameSamples) {
        if (auto status = encode_frame(false, out); !status) return std::unexpected(status.error());
      }
    }
    flush_pages(out);
    return out;
  }

  Result<std::string> finish() override {
    std::string out = take_pending();
    // The decoder's output lags the input by the look-ahead: code that much
    // silence more, then fill the last frame.
    // At least one frame, which carries the end-of-stream mark.
    std::size_t extra = static_cast<std::size_t>(lookahead_);
    do {
      for (; extra > 0 && buffer_.size() < kFrameSamples; --extra) buffer_.push_back(0.0f);
      if (extra == 0) buffer_.resize(kFrameSamples, 0.0f);
      if (auto status = encode_frame(extra == 0, out); !status)
        return std::unexpected(status.error());
    } while (extra > 0 || !buffer_.empty());
    flush_pages(out);
    return out;
  }

 private:
  std::string take_pending() {
    std::string out = std::move(pending_);
    pending_.clear();
    return out;
  }

  Result<void> encode_frame(bool last, std::string& out) {
    unsigned char packet[kMaxPacketBytes];
    const int size =
        opus_encode_float(opus_, buffer_.data(), kFrameSamples, packet, kMaxPacketBytes);
    buffer_.clear();
    if (size < 0) return fail("Opus encoding failed", opus_strerror(size));
    ++frames_;
    // The last page's granule position marks where the real samples end.
    const auto granule = last
                             ? static_cast<ogg_int64_t>(lookahead_ + input_samples_) * kGranuleScale
                             : static_cast<ogg_int64_t>(frames_) * kFrameSamples * kGranuleScale;
    add_packet(std::string_view(reinterpret_cast<const char*>(packet), size), granule, false, last);
    ogg_page page;
    while (ogg_stream_pageout(&stream_, &page) != 0) append_page(page, out);
    return {};
  }

  void add_packet(std::string_view bytes, ogg_int64_t granule, bool first, bool last) {
    ogg_packet packet{};
    packet.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    packet.bytes = static_cast<long>(bytes.size());
    packet.b_o_s = first ? 1 : 0;
    packet.e_o_s = last ? 1 : 0;
    packet.granulepos = granule;
    packet.packetno = packet_number_++;
    ogg_stream_packetin(&stream_, &packet);
  }

  void flush_pages(std::string& out) {
    ogg_page page;
    while (ogg_stream_flush(&stream_, &page) != 0) append_page(page, out);
  }

  static void append_page(const ogg_page& page, std::string& out) {
    out.append(reinterpret_cast<const char*>(page.header),
               static_cast<std::size_t>(page.header_len));
    out.append(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
  }

  OpusEncoder* opus_;
  int lookahead_;  // samples at the speech rate
  ogg_stream_state stream_{};
  ogg_int64_t packet_number_ = 0;
  std::int64_t frames_ = 0;
  std::uint64_t input_samples_ = 0;
  std::vector<float> buffer_;
  std::string pending_;  // the header pages, until the first call
};

}  // namespace

Result<std::unique_ptr<AudioEncoder>> make_opus_encoder() {
  int error = OPUS_OK;
  OpusEncoder* opus = opus_encoder_create(kSpeechSampleRate, 1, OPUS_APPLICATION_AUDIO, &error);
  if (!opus) return fail("Opus encoder unavailable", opus_strerror(error));
  int lookahead = 0;
  if (opus_encoder_ctl(opus, OPUS_SET_BITRATE(kOpusBitRate)) != OPUS_OK ||
      opus_encoder_ctl(opus, OPUS_SET_COMPLEXITY(10)) /* opusenc's default */ != OPUS_OK ||
      opus_encoder_ctl(opus, OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK) {
    opus_encoder_destroy(opus);
    return fail("Opus encoder unavailable", "bad encoder settings");
  }
  return std::make_unique<OpusOggEncoder>(opus, lookahead);
}

}  // namespace ostrel
