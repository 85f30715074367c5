// speech-dispatcher hands text messages over as SSML (a <speak> element, its
// own <mark name="..."/> index marks, escaped characters). Ostrel speaks plain
// text, so the markup is reduced to its text, split at the marks: each piece
// is spoken as one request and the marks before it are reported once the
// audio before them has been handed over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::sd {

struct TextPiece {
  std::vector<std::string> marks_before;
  std::string text;  // may be blank (marks at the end of the message)
};

// Tags are dropped (a <break> or the end of a <p> or <s> leaves a space),
// the predefined entities and numeric character references are decoded, and
// text that is not markup at all passes through as it is. Never fails: what
// cannot be read as markup is kept as text.
std::vector<TextPiece> reduce_ssml(std::string_view ssml);

// True when the text holds anything but white space.
bool has_words(std::string_view text);

}  // namespace ostrel::sd
