// Streamed Wyoming text in chunks of any size: nothing is lost or repeated,
// what waits stays under the cap and one chunk, and scanning only the new
// bytes finds the same sentence ends as scanning everything again would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "wyoming/streamed_text.h"

namespace {

using ostrel::wyoming::StreamedText;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The whole-text scan the incremental one must agree with.
std::size_t last_sentence_end(std::string_view text) {
  std::size_t cut = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (text[i] == '\n') cut = i + 1;
    for (std::string_view end : {"\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F"}) {
      if (rest.starts_with(end)) cut = i + end.size();
    }
    std::size_t mark = 0;
    if (text[i] == '.' || text[i] == '!' || text[i] == '?') mark = 1;
    if (rest.starts_with("\xE2\x80\xA6")) mark = 3;
    if (mark > 0 && i + mark < text.size() && is_space(text[i + mark])) cut = i + mark + 1;
  }
  return cut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // A small cap, so the fuzzer reaches it.
  const std::size_t cap = 1 + data[0] % 128;
  const std::size_t piece = 1 + data[1] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  StreamedText text(cap);
  std::string waiting;  // what the reference holds
  std::string spoken;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const std::string_view chunk = stream.substr(at, piece);
    text.add(chunk);
    waiting.append(chunk);
    const std::string ready = text.take_ready();
    spoken += ready;
    ostrel::fuzz::require(waiting.starts_with(ready), "ready text is the front of what waits");
    const std::size_t cut = last_sentence_end(waiting);
    if (waiting.size() - cut <= cap) {
      ostrel::fuzz::require(ready.size() == cut, "the cut is the last sentence end");
    }
    waiting.erase(0, ready.size());
    ostrel::fuzz::require(text.size() == waiting.size(), "nothing is lost or repeated");
    ostrel::fuzz::require(text.size() <= cap + piece, "at most the cap and one chunk wait");
  }
  spoken += text.take_all();
  ostrel::fuzz::require(spoken == stream, "all text is spoken once, in order");
  return 0;
}
