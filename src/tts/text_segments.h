// Splitting a text into the pieces the speech model is asked for one at a
// time: paragraphs, then sentences, then clauses of sentences that are too
// long, then a cut at a space (or between two characters) so that no piece
// exceeds what the model takes at once. Nothing is dropped: the pieces joined
// equal the text without its white space.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace ostrel {

// The model reads at most 510 phonemes at once and silently drops the rest.
// A piece's weight estimates its phonemes from above: 1 per character of
// alphabetic scripts (English runs below one phoneme per letter, spaces and
// punctuation included), 5 per digit (numbers are read out as words) and per
// CJK character (a kanji reads as several kana, a hanzi as initial, final and
// tone). 300 keeps a margin for words that expand further; it means about 300
// Latin or 60 CJK characters.
inline constexpr std::size_t kMaxSegmentWeight = 300;
// The first piece is kept short so the first samples come quickly: its
// sentence, or its first clauses when the sentence weighs more than this.
inline constexpr std::size_t kMaxFirstSegmentWeight = 100;

// The estimated phoneme weight of `text`; invalid bytes weigh 1 each.
std::size_t segment_weight(std::string_view text);

// The pieces of `text` in order, views into it, none empty and none starting
// or ending with white space. Never splits inside a UTF-8 sequence; invalid
// bytes are kept as they are. Linear in the size of the text; callers cap it.
std::vector<std::string_view> split_text_segments(std::string_view text);

}  // namespace ostrel
