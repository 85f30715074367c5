// Splitting a text for the speech model: whatever the bytes, nothing is lost
// but white space, no piece is over budget, and valid text stays valid.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "support/utf8.h"
#include "tts/text_segments.h"

namespace {

std::string without_spaces(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t space = ostrel::leading_space_length(text.substr(at));
    const std::size_t length = space != 0 ? space : ostrel::utf8_unit_length(text.substr(at));
    if (space == 0) out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto segments = split_text_segments(text);
  const bool valid = is_valid_utf8(text);
  std::string joined;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view segment = segments[i];
    fuzz::require(!segment.empty() && trim_unicode_whitespace(segment) == segment,
                  "a piece is neither empty nor padded");
    fuzz::require(segment_weight(segment) <= (i == 0 ? kMaxFirstSegmentWeight : kMaxSegmentWeight),
                  "a piece keeps to its budget");
    fuzz::require(!valid || is_valid_utf8(segment), "a piece of valid text is valid");
    // Each piece on its own: joined bytes could form a character (a lead
    // byte before a line break, continuation bytes after it) that the text
    // never had.
    joined += without_spaces(segment);
  }
  fuzz::require(joined == without_spaces(text), "the pieces hold the text but its white space");
  return 0;
}
