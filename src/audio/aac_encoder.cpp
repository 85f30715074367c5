// AAC-LC from libavcodec's native encoder, each raw frame behind its own
// 7-byte ADTS header, so the stream needs no container and no global header.
// The codec takes frames of 1024 samples: leftovers wait for the next call,
// finish() sends the short last frame and drains the codec.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstring>
#include <mutex>
#include <vector>

#include "encoders.h"
#include "samples.h"

namespace ostrel {
namespace {

constexpr int kAdtsHeaderBytes = 7;
// The largest value that fits the 13-bit length field spread over bytes four to six of the header;
// the length counts the 7 header bytes too.
constexpr int kAdtsMaxFrameBytes = 0x1FFF;
constexpr int kAdtsSampleRateIndex = 6;  // 24000 Hz

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// ADTS header without CRC: MPEG-4, AAC LC, 24 kHz, one channel.
void append_adts_header(std::string& out, int frame_bytes) {
  constexpr int kProfileLc = 1;  // audio object type 2, minus one
  constexpr int kChannels = 1;
  out += static_cast<char>(0xFF);
  out += static_cast<char>(0xF1);
  // Profile in the top two bits, rate index in the next four, then the top bit of the three-bit
  // channel count: with one channel, (1 << 6) | (6 << 2) | 0 = 88.
  out += static_cast<char>((kProfileLc << 6) | (kAdtsSampleRateIndex << 2) | (kChannels >> 2));
  // The length's 13 bits span three bytes: for 300 bytes, 300 >> 11 = 0 goes here, (300 >> 3) &
  // 0xFF = 37 next, and ((300 & 7) << 5) | 0x1F = 0x9F after.
  out += static_cast<char>(((kChannels & 3) << 6) | (frame_bytes >> 11));
  out += static_cast<char>((frame_bytes >> 3) & 0xFF);
  out += static_cast<char>(((frame_bytes & 7) << 5) | 0x1F);  // buffer fullness: variable
  out += static_cast<char>(0xFC);
}

class AacEncoder final : public AudioEncoder {
 public:
  AacEncoder(AVCodecContext* codec, AVFrame* frame, AVPacket* packet)
      : codec_(codec), frame_(frame), packet_(packet) {}
  ~AacEncoder() override {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
  }
  AacEncoder(const AacEncoder&) = delete;
  AacEncoder& operator=(const AacEncoder&) = delete;

  // Samples go into buffer_ one by one and a frame is sent each time exactly frame_size are held:
  // with 1024 per frame, 2500 samples send two frames and leave 452 for the next call or finish().
  Result<std::string> encode(std::span<const float> samples) override {
    std::string out;
    const auto frame_size = static_cast<std::size_t>(codec_->frame_size);
    for (const float sample : samples) {
      buffer_.push_back(clean_sample(sample));
      if (buffer_.size() == frame_size) {
        if (auto sent = send(buffer_.size(), out); !sent) return std::unexpected(sent.error());
      }
    }
    return out;
  }

  Result<std::string> finish() override {
    std::string out;
    if (!buffer_.empty()) {
      // Without support for a short last frame, the codec gets silence to fill it.
      const bool short_ok = codec_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
      const std::size_t count = buffer_.size();
      // Padding to a full frame keeps the memcpy in send() within the frame's buffer; when the
      // codec accepts a short frame only the first count samples are sent, e.g. 452 of 1024.
      buffer_.resize(static_cast<std::size_t>(codec_->frame_size), 0.0f);
      if (auto sent = send(short_ok ? count : buffer_.size(), out); !sent) {
        return std::unexpected(sent.error());
      }
    }
    // A null frame puts the codec into draining, so the loop in drain() ends at AVERROR_EOF once
    // every held packet is out.
    if (int code = avcodec_send_frame(codec_, nullptr); code < 0) return failure(code);
    if (auto drained = drain(out); !drained) return std::unexpected(drained.error());
    return out;
  }

 private:
  Status send(std::size_t count, std::string& out) {
    // The codec may still reference the frame's buffer from the previous send, so it is made
    // writable before being overwritten.
    if (int code = av_frame_make_writable(frame_); code < 0) return failure(code);
    frame_->nb_samples = static_cast<int>(count);
    std::memcpy(frame_->data[0], buffer_.data(), count * sizeof(float));
    // Timestamps count samples, matching the time base of 1/24000: after two full frames the next
    // pts is 2048.
    frame_->pts = next_pts_;
    next_pts_ += static_cast<std::int64_t>(count);
    buffer_.clear();
    if (int code = avcodec_send_frame(codec_, frame_); code < 0) return failure(code);
    return drain(out);
  }

  Status drain(std::string& out) {
    for (;;) {
      const int code = avcodec_receive_packet(codec_, packet_);
      // EAGAIN means the codec wants more input before another packet; both codes end this round
      // without error.
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
      if (code < 0) return failure(code);
      const int frame_bytes = packet_->size + kAdtsHeaderBytes;
      if (frame_bytes > kAdtsMaxFrameBytes) {
        av_packet_unref(packet_);
        return fail("AAC encoding failed", "frame too large for ADTS");
      }
      append_adts_header(out, frame_bytes);
      out.append(reinterpret_cast<const char*>(packet_->data),
                 static_cast<std::size_t>(packet_->size));
      av_packet_unref(packet_);
    }
  }

  static std::unexpected<std::string> failure(int code) {
    return fail("AAC encoding failed", av_error_text(code));
  }

  AVCodecContext* codec_;
  AVFrame* frame_;
  AVPacket* packet_;
  std::int64_t next_pts_ = 0;
  std::vector<float> buffer_;
};

}  // namespace

Result<std::unique_ptr<AudioEncoder>> make_aac_encoder() {
  // libavcodec reports each closed encoder's statistics on standard error;
  // only its errors belong on the console.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  const AVCodec* aac = avcodec_find_encoder_by_name("aac");
  if (!aac) return fail("AAC encoder unavailable", "libavcodec has no \"aac\" encoder");
  AVCodecContext* codec = avcodec_alloc_context3(aac);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (!codec || !frame || !packet) {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    return fail("AAC encoder unavailable", "out of memory");
  }
  // Made before the settings so that its destructor frees the context, frame and packet on each
  // failure return below.
  auto encoder = std::make_unique<AacEncoder>(codec, frame, packet);
  codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  codec->sample_rate = kSpeechSampleRate;
  av_channel_layout_default(&codec->ch_layout, 1);
  codec->bit_rate = kAacBitRate;
  codec->profile = FF_PROFILE_AAC_LOW;
  codec->time_base = AVRational{1, kSpeechSampleRate};
  if (int code = avcodec_open2(codec, aac, nullptr); code < 0) {
    return fail("AAC encoder unavailable", av_error_text(code));
  }
  // frame_size is known only once the codec is open, so the frame is set up afterwards.
  frame->format = codec->sample_fmt;
  frame->sample_rate = codec->sample_rate;
  frame->nb_samples = codec->frame_size;
  if (int code = av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout); code < 0) {
    return fail("AAC encoder unavailable", av_error_text(code));
  }
  // Allocates room for frame_size planar float samples; with one channel data[0] holds them all,
  // which is where send() copies.
  if (int code = av_frame_get_buffer(frame, 0); code < 0) {
    return fail("AAC encoder unavailable", av_error_text(code));
  }
  return encoder;
}

}  // namespace ostrel
