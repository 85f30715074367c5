/*
 * Splits streamed text at sentence boundaries by scanning it once, remembering the end of the last
 * boundary seen, and then moving everything before that point out of the pending string.
 */
#include "wyoming/sentences.h"

#include <array>
#include <string_view>

namespace ostrel::wyoming {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Marks that end a sentence without a space after them.
constexpr std::array<std::string_view, 3> kCjkEnds = {"\xE3\x80\x82", "\xEF\xBC\x81",
                                                      "\xEF\xBC\x9F"};  // 。！？
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";                  // …

}  // namespace

std::string take_complete_sentences(std::string& pending) {
  const std::string_view text = pending;
  std::size_t cut = 0;  // bytes to take
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      cut = i + 1;
      continue;
    }
    std::size_t mark = 0;
    if (c == '.' || c == '!' || c == '?')
      mark = 1;
    else if (text.substr(i).starts_with(kEllipsis))
      mark = kEllipsis.size();
    for (const auto end : kCjkEnds) {
      // The CJK marks cut right after themselves, with no space needed.
      if (text.substr(i).starts_with(end)) {
        cut = i + end.size();
        break;
      }
    }
    // A Western mark or ellipsis counts only when white space follows, and the cut takes that
    // space too: "Hi. Bye" cuts at 4 and leaves "Bye", while "Hi." waits for more text.
    if (mark > 0 && i + mark < text.size() && is_space(text[i + mark])) cut = i + mark + 1;
  }
  std::string taken = pending.substr(0, cut);
  pending.erase(0, cut);
  return taken;
}

}  // namespace ostrel::wyoming
