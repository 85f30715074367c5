// The streamed encoders against Debian's own decoders: each format's bytes,
// fed in uneven blocks, decode with ffmpeg to the length and loudness that
// went in; the containers carry nothing that would need patching afterwards;
// a stream cut before finish() still plays what it holds.
#include "audio/audio_encoder.h"
#include "audio/wav_file.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_process_helpers.h"
#include "support/process.h"

namespace ostrel::test {
namespace {

constexpr int kRate = kSpeechSampleRate;

// 440 Hz at half scale.
std::vector<float> tone(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / kRate));
  }
  return samples;
}

std::unique_ptr<AudioEncoder> encoder_for(AudioFormat format) {
  auto encoder = make_audio_encoder(format);
  EXPECT_TRUE(encoder.has_value()) << encoder.error();
  return encoder ? std::move(*encoder) : nullptr;
}

// `samples` in blocks of 1, 1000, 4799 and 24000 samples, round and round, then finish().
std::string encode_unevenly(AudioFormat format, std::span<const float> samples) {
  auto encoder = encoder_for(format);
  if (!encoder) return {};
  constexpr std::size_t kBlocks[] = {1, 1000, 4799, 24000};
  std::string bytes;
  for (std::size_t at = 0, turn = 0; at < samples.size(); ++turn) {
    const std::size_t count = std::min(kBlocks[turn % 4], samples.size() - at);
    auto part = encoder->encode(samples.subspan(at, count));
    EXPECT_TRUE(part.has_value()) << part.error();
    if (part) bytes += *part;
    at += count;
  }
  auto tail = encoder->finish();
  EXPECT_TRUE(tail.has_value()) << tail.error();
  if (tail) bytes += *tail;
  return bytes;
}

// The mono 24 kHz samples ffmpeg decodes from `bytes`; pcm is read as what it is.
std::vector<std::int16_t> decode(const std::string& bytes, AudioFormat format) {
  testing::TempDir dir;
  const auto file = dir / "stream";
  testing::write_text_file(file, bytes);
  std::vector<std::string> args = {"-v", "error"};
  if (format == AudioFormat::Pcm)
    args.insert(args.end(), {"-f", "s16le", "-ar", "24000", "-ac", "1"});
  args.insert(args.end(), {"-i", file.string(), "-f", "s16le", "-ac", "1", "-ar", "24000", "-"});
  auto run = run_process_captured({.program = "/usr/bin/ffmpeg", .args = args});
  EXPECT_TRUE(run && run->status.success())
      << (run ? describe_exit_status(run->status) : run.error());
  std::vector<std::int16_t> samples;
  if (!run) return samples;
  samples.resize(run->output.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(run->output[2 * i]) |
                                           static_cast<std::uint8_t>(run->output[2 * i + 1]) << 8);
  }
  return samples;
}

double rms(std::span<const std::int16_t> samples) {
  double sum = 0;
  for (const auto sample : samples) sum += (sample / 32768.0) * (sample / 32768.0);
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

struct OggPage {
  std::uint8_t flags = 0;
  std::int64_t granule = 0;
  std::string body;
};

// The stream's pages, walked by their own lengths; empty when they do not add up.
std::vector<OggPage> ogg_pages(const std::string& bytes) {
  std::vector<OggPage> pages;
  for (std::size_t at = 0; at < bytes.size();) {
    if (bytes.compare(at, 4, "OggS") != 0 || at + 27 > bytes.size()) return {};
    OggPage page;
    page.flags = static_cast<std::uint8_t>(bytes[at + 5]);
    page.granule = static_cast<std::int64_t>(le32(bytes, at + 6)) |
                   static_cast<std::int64_t>(le32(bytes, at + 10)) << 32;
    const std::size_t segments = static_cast<std::uint8_t>(bytes[at + 26]);
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i)
      body += static_cast<std::uint8_t>(bytes[at + 27 + i]);
    page.body = bytes.substr(at + 27 + segments, body);
    at += 27 + segments + body;
    if (at > bytes.size()) return {};
    pages.push_back(std::move(page));
  }
  return pages;
}

// The ADTS frames' lengths, walked from the start; empty when a frame does not
// start with an AAC-LC 24 kHz mono header or the lengths do not add up.
std::vector<std::size_t> adts_frames(const std::string& bytes) {
  std::vector<std::size_t> frames;
  for (std::size_t at = 0; at < bytes.size();) {
    if (at + 7 > bytes.size() || static_cast<std::uint8_t>(bytes[at]) != 0xFF ||
        (static_cast<std::uint8_t>(bytes[at + 1]) & 0xF6) != 0xF0 ||
        static_cast<std::uint8_t>(bytes[at + 2]) != 0x58) {
      return {};
    }
    const std::size_t length = (static_cast<std::uint8_t>(bytes[at + 3]) & 3u) << 11 |
                               static_cast<std::uint8_t>(bytes[at + 4]) << 3 |
                               static_cast<std::uint8_t>(bytes[at + 5]) >> 5;
    if (length < 7 || at + length > bytes.size()) return {};
    frames.push_back(length);
    at += length;
  }
  return frames;
}

bool has_magic(AudioFormat format, const std::string& bytes) {
  switch (format) {
    case AudioFormat::Mp3:
      return bytes.size() > 2 && static_cast<std::uint8_t>(bytes[0]) == 0xFF &&
             (static_cast<std::uint8_t>(bytes[1]) & 0xE0) == 0xE0;
    case AudioFormat::Opus: {
      const auto pages = ogg_pages(bytes);
      return pages.size() > 2 && pages[0].body.starts_with("OpusHead") &&
             pages[1].body.starts_with("OpusTags");
    }
    case AudioFormat::Aac: return !adts_frames(bytes).empty();
    case AudioFormat::Flac: return bytes.starts_with("fLaC");
    case AudioFormat::Wav:
      return bytes.starts_with("RIFF") && le32(bytes, 4) == 0xFFFFFFFF &&
             bytes.compare(8, 4, "WAVE") == 0 && bytes.compare(36, 4, "data") == 0 &&
             le32(bytes, 40) == 0xFFFFFFFF;
    case AudioFormat::Pcm: return true;
  }
  return false;
}

struct FormatCase {
  AudioFormat format;
  const char* content_type;
  // How many samples more than went in a decoder may give back: codec delay
  // and the padding of the last frame, which a bare stream cannot signal.
  int extra_samples;
};

void PrintTo(const FormatCase& entry, std::ostream* out) {
  *out << audio_format_name(entry.format);
}

class EncodedTone : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EncodedTone, DecodesToTheLengthAndLevelThatWentIn) {
  const auto [format, content_type, extra_samples] = GetParam();
  EXPECT_EQ(audio_content_type(format), content_type);
  EXPECT_EQ(audio_format_named(audio_format_name(format)), format);

  // Not a whole number of any codec's frames: the last one is nearly full.
  const auto input = tone(3 * kRate - 10);
  const std::string bytes = encode_unevenly(format, input);
  EXPECT_TRUE(has_magic(format, bytes)) << bytes.substr(0, 16);

  const auto decoded = decode(bytes, format);
  EXPECT_GE(decoded.size(), input.size());
  EXPECT_LE(decoded.size(), input.size() + extra_samples);
  const auto middle = std::span(decoded).subspan(std::min<std::size_t>(decoded.size(), kRate / 2),
                                                 std::min<std::size_t>(decoded.size(), 2 * kRate));
  EXPECT_NEAR(rms(middle), 0.5 / std::sqrt(2.0), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Formats, EncodedTone,
                         ::testing::Values(FormatCase{AudioFormat::Mp3, "audio/mpeg", 1105 + 576},
                                           FormatCase{AudioFormat::Opus, "audio/ogg", 0},
                                           FormatCase{AudioFormat::Aac, "audio/aac", 1024 + 1024},
                                           FormatCase{AudioFormat::Flac, "audio/flac", 0},
                                           FormatCase{AudioFormat::Wav, "audio/wav", 0},
                                           FormatCase{AudioFormat::Pcm, "audio/pcm", 0}),
                         [](const auto& info) {
                           return std::string(audio_format_name(info.param.format));
                         });

TEST(AudioFormatNames, OnlyTheSixFormatsHaveNames) {
  for (const char* name : {"", "MP3", "ogg", "mpeg", "wave", "mp3 "}) {
    EXPECT_EQ(audio_format_named(name), std::nullopt) << name;
  }
}

TEST(PcmEncoders, CarryExactSamplesClippedWithNanAsSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> input = {0.0f, 1.0f, -1.0f, 0.5f, 2.0f, -3.0f, nan, -0.25f};
  const std::string expected("\x00\x00\xff\x7f\x01\x80\x00\x40\xff\x7f\x01\x80\x00\x00\x00\xe0",
                             16);

  auto pcm = encoder_for(AudioFormat::Pcm);
  ASSERT_TRUE(pcm);
  std::string bytes = *pcm->encode(std::span(input).first(3));
  bytes += *pcm->encode(std::span(input).subspan(3));
  bytes += *pcm->finish();
  EXPECT_EQ(bytes, expected);

  auto wav = encoder_for(AudioFormat::Wav);
  ASSERT_TRUE(wav);
  bytes = *wav->encode(input);
  bytes += *wav->finish();
  ASSERT_EQ(bytes.size(), 44 + expected.size());
  EXPECT_EQ(bytes.substr(44), expected);
  // fmt: integer PCM, mono, 24 kHz, 48000 bytes/s, 2-byte frames, 16 bits.
  EXPECT_EQ(bytes.substr(12, 24),
            std::string("fmt \x10\0\0\0\x01\0\x01\0\xc0\x5d\0\0\x80\xbb\0\0\x02\0\x10\0", 24));
}

TEST(Mp3Encoder, HasNoXingOrInfoFrameAndProbesToItsLength) {
  const std::string bytes = encode_unevenly(AudioFormat::Mp3, tone(3 * kRate));
  EXPECT_EQ(bytes.find("Xing"), std::string::npos);
  EXPECT_EQ(bytes.find("Info"), std::string::npos);
  EXPECT_FALSE(bytes.starts_with("ID3"));

  testing::TempDir dir;
  testing::write_text_file(dir / "a.mp3", bytes);
  auto probe = run_process_captured(
      {.program = "/usr/bin/ffprobe",
       .args = {"-v", "error", "-show_entries", "format=duration:stream=bit_rate", "-of",
                "default=nw=1", (dir / "a.mp3").string()}});
  ASSERT_TRUE(probe && probe->status.success());
  EXPECT_NE(probe->output.find("bit_rate=64000"), std::string::npos) << probe->output;
  const auto at = probe->output.find("duration=");
  ASSERT_NE(at, std::string::npos) << probe->output;
  EXPECT_NEAR(std::stod(probe->output.substr(at + 9)), 3.0, 0.1);
}

TEST(OpusEncoder, EachCallLeavesWholeAndTheLastPageEndsTheStream) {
  auto encoder = encoder_for(AudioFormat::Opus);
  ASSERT_TRUE(encoder);
  const auto input = tone(3 * kRate);
  // 1 s in: every whole 20 ms frame of it is on a finished page already.
  std::string bytes = *encoder->encode(std::span(input).first(kRate));
  auto pages = ogg_pages(bytes);
  ASSERT_GT(pages.size(), 2u);
  EXPECT_EQ(pages.back().granule, kRate * 2);
  bytes += *encoder->encode(std::span(input).subspan(kRate));
  bytes += *encoder->finish();

  pages = ogg_pages(bytes);
  ASSERT_GT(pages.size(), 2u);
  EXPECT_EQ(pages[0].flags, 0x02);  // beginning of stream
  for (std::size_t i = 0; i + 1 < pages.size(); ++i) EXPECT_EQ(pages[i].flags & 0x04, 0) << i;
  EXPECT_EQ(pages.back().flags & 0x04, 0x04);
  // The last granule position ends the audio exactly after the pre-skip.
  const int pre_skip = static_cast<std::uint8_t>(pages[0].body[10]) |
                       static_cast<std::uint8_t>(pages[0].body[11]) << 8;
  EXPECT_EQ(pages.back().granule, pre_skip + 2 * static_cast<std::int64_t>(input.size()));
  EXPECT_EQ(le32(pages[0].body, 12), static_cast<std::uint32_t>(kRate));
}

TEST(FlacEncoder, WritesNoSeekTableAndLeavesTheLengthUnknown) {
  const std::string bytes = encode_unevenly(AudioFormat::Flac, tone(kRate));
  ASSERT_TRUE(bytes.starts_with("fLaC"));
  std::vector<int> types;
  for (std::size_t at = 4; at + 4 <= bytes.size();) {
    const auto header = static_cast<std::uint8_t>(bytes[at]);
    types.push_back(header & 0x7F);
    at += 4 + (static_cast<std::uint8_t>(bytes[at + 1]) << 16 |
               static_cast<std::uint8_t>(bytes[at + 2]) << 8 |
               static_cast<std::uint8_t>(bytes[at + 3]));
    if (header & 0x80) break;
  }
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types[0], 0);                                   // STREAMINFO
  EXPECT_EQ(std::count(types.begin(), types.end(), 3), 0);  // SEEKTABLE
  // STREAMINFO's 36-bit sample count: zero, "unknown".
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[21]) & 0x0F, 0);
  EXPECT_EQ(le32(bytes, 22), 0u);
}

class CutStream : public ::testing::TestWithParam<AudioFormat> {};

// A client that loses the connection keeps a playable file of what it got.
TEST_P(CutStream, DecodesWhatTheFirstCallHandedOut) {
  auto encoder = encoder_for(GetParam());
  ASSERT_TRUE(encoder);
  const auto first = encoder->encode(tone(3 * kRate / 2));
  ASSERT_TRUE(first.has_value());
  const auto decoded = decode(*first, GetParam());
  // LAME holds back its look-ahead and the frame being filled.
  EXPECT_GE(decoded.size(), 3 * kRate / 2 - 2 * 1152);
  EXPECT_LE(decoded.size(), 3 * kRate / 2 + 1152);
  EXPECT_NEAR(rms(std::span(decoded).subspan(kRate / 4, kRate)), 0.5 / std::sqrt(2.0), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Formats, CutStream, ::testing::Values(AudioFormat::Wav, AudioFormat::Mp3),
                         [](const auto& info) {
                           return std::string(audio_format_name(info.param));
                         });

// A saved clip is a file, not a stream: its header gives the real sizes, which
// Python's strict wave reader takes as the frame count.
TEST(WavFile, HeaderCarriesTheSizesAndAStrictReaderCountsEveryFrame) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3 * kRate / 2 + 7}}) {
    const auto samples = tone(count);
    auto file = pcm16_wav_file(samples);
    ASSERT_TRUE(file) << file.error();
    ASSERT_EQ(file->size(), 44 + 2 * count);
    EXPECT_EQ(le32(*file, 4), 36 + 2 * count);
    EXPECT_EQ(le32(*file, 40), 2 * count);
    // The same fmt chunk and sample bytes as the streamed WAV.
    auto streamed = encoder_for(AudioFormat::Wav);
    ASSERT_TRUE(streamed);
    std::string stream = *streamed->encode(samples);
    stream += *streamed->finish();
    EXPECT_EQ(file->substr(12, 24), stream.substr(12, 24));
    EXPECT_TRUE(file->substr(44) == stream.substr(44)) << "the samples differ";

    testing::TempDir dir;
    const auto path = dir / "clip.wav";
    testing::write_text_file(path, *file);
    auto read = run_process_captured(
        {.program = "/usr/bin/python3",
         .args = {"-c",
                  "import sys, wave\n"
                  "w = wave.open(sys.argv[1])\n"
                  "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(),"
                  " len(w.readframes(w.getnframes())))",
                  path.string()}});
    ASSERT_TRUE(read && read->status.success()) << (read ? read->output : read.error());
    EXPECT_EQ(read->output,
              "1 2 24000 " + std::to_string(count) + " " + std::to_string(2 * count) + "\n");
  }
}

}  // namespace
}  // namespace ostrel::test
