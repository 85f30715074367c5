// What speech-dispatcher may send the module, read in uneven pieces: the
// parser's answers are whole protocol lines, nothing outgrows its cap, the
// SSML of each text reduces to no more text than came in, and the audio
// escape gives back the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sd_module/audio_events.h"
#include "sd_module/protocol.h"
#include "sd_module/ssml_text.h"

namespace {

// fuzz_support.h needs the whole application; this target links the module alone.
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

void check_reply(std::string_view reply) {
  while (!reply.empty()) {
    const std::size_t nl = reply.find('\n');
    require(nl != std::string_view::npos, "a reply ends with a line break");
    const std::string_view line = reply.substr(0, nl);
    require(
        line.size() >= 4 && line[0] >= '2' && line[0] <= '3' && (line[3] == ' ' || line[3] == '-'),
        "a reply line starts with its code");
    reply.remove_prefix(nl + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ostrel::sd::LineSplitter splitter;
  ostrel::sd::ProtocolParser parser;
  // The first byte picks the size of the reads.
  const std::size_t piece = size == 0 ? 1 : 1 + static_cast<unsigned char>(input[0]) % 97;
  for (std::size_t at = 0; at < size; at += piece) {
    for (const auto& line : splitter.push(input.substr(at, piece))) {
      require(line.text.size() <= ostrel::sd::kMaxLineBytes, "lines are capped");
      const ostrel::sd::Step step = parser.feed(line.text, line.overlong);
      check_reply(step.reply);
      if (!step.command || !step.command->speak) continue;
      const std::string& text = step.command->speak->text;
      require(text.size() <= ostrel::sd::kMaxTextBytes, "texts are capped");
      std::size_t reduced = 0;
      for (const auto& p : ostrel::sd::reduce_ssml(text)) reduced += p.text.size();
      require(reduced <= text.size(), "markup never adds text");
    }
  }
  const std::size_t count = size / 2;
  std::vector<std::int16_t> samples(count);
  if (count > 0) std::memcpy(samples.data(), data, count * 2);
  const std::string block = ostrel::sd::audio_event(samples);
  const std::size_t start = block.find('\0') + 1;
  const std::size_t end = block.size() - std::string_view("\n705 AUDIO\n").size();
  const std::string_view escaped(block.data() + start, end - start);
  require(escaped.find('\n') == std::string_view::npos, "no line break in audio");
  require(ostrel::sd::unescape_audio(escaped) == input.substr(0, count * 2),
          "audio bytes come back");
  return 0;
}
