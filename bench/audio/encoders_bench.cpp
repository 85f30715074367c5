// The streamed MP3 and Opus encoders against Debian's `lame` and `opusenc` on
// the same 60 s of 16-bit 24 kHz mono speech, with the same settings (MP3:
// constant 64 kb/s, quality 3, no Xing frame; Opus: 32 kb/s VBR, complexity
// 10, 20 ms frames). Ours encode in-process from floats, fed in 1 s blocks as
// a spoken stream arrives; the command-line encoders read the raw file and
// write theirs. Rounds alternate; the medians are printed as
//   <format> <ours ms> <theirs ms>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_encoder.h"
#include "support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds for one whole stream; -1 on failure.
double time_ours(ostrel::AudioFormat format, const std::vector<float>& samples) {
  const auto start = Clock::now();
  auto encoder = ostrel::make_audio_encoder(format);
  if (!encoder) return -1;
  std::size_t bytes = 0;
  for (std::size_t at = 0; at < samples.size(); at += ostrel::kSpeechSampleRate) {
    const std::size_t count = std::min<std::size_t>(ostrel::kSpeechSampleRate, samples.size() - at);
    auto part = (*encoder)->encode(std::span(samples).subspan(at, count));
    if (!part) return -1;
    bytes += part->size();
  }
  auto tail = (*encoder)->finish();
  if (!tail) return -1;
  bytes += tail->size();
  return bytes > 0 ? ms_since(start) : -1;
}

double time_command(const ostrel::ProcessCommand& command) {
  const auto start = Clock::now();
  auto run = ostrel::run_process_captured(command);
  return run && run->status.success() ? ms_since(start) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <speech.s16le> <scratch dir> <rounds>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path pcm = argv[1], scratch = argv[2];
  const int rounds = std::stoi(argv[3]);
  std::ifstream in(pcm, std::ios::binary);
  const std::string raw{std::istreambuf_iterator<char>(in), {}};
  std::vector<float> samples(raw.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                                 static_cast<std::uint8_t>(raw[2 * i + 1]) << 8);
    samples[i] = static_cast<float>(value) / 32768.0f;
  }

  const ostrel::ProcessCommand lame{
      .program = "/usr/bin/lame",
      .args = {"--quiet", "-r", "-s", "24", "--bitwidth", "16", "--signed", "--little-endian", "-m",
               "m", "--cbr", "-b", std::to_string(ostrel::kMp3BitRate / 1000), "-q",
               std::to_string(ostrel::kMp3Quality), "-t", pcm.string(),
               (scratch / "lame.mp3").string()}};
  const ostrel::ProcessCommand opusenc{
      .program = "/usr/bin/opusenc",
      .args = {"--quiet", "--raw", "--raw-rate", "24000", "--raw-chan", "1", "--raw-bits", "16",
               "--bitrate", std::to_string(ostrel::kOpusBitRate / 1000), "--vbr", "--comp", "10",
               "--framesize", "20", pcm.string(), (scratch / "opusenc.opus").string()}};

  std::vector<double> ours_mp3, lame_ms, ours_opus, opusenc_ms;
  for (int round = 0; round <= rounds; ++round) {
    const double a = time_ours(ostrel::AudioFormat::Mp3, samples);
    const double b = time_command(lame);
    const double c = time_ours(ostrel::AudioFormat::Opus, samples);
    const double d = time_command(opusenc);
    if (a < 0 || b < 0 || c < 0 || d < 0) {
      std::fprintf(stderr, "an encoder failed\n");
      return 1;
    }
    if (round == 0) continue;  // warm-up
    ours_mp3.push_back(a);
    lame_ms.push_back(b);
    ours_opus.push_back(c);
    opusenc_ms.push_back(d);
  }
  std::printf("mp3 %.1f %.1f\n", median(ours_mp3), median(lame_ms));
  std::printf("opus %.1f %.1f\n", median(ours_opus), median(opusenc_ms));
  return 0;
}
