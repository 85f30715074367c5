// What the dictionary's matching needs to know of a character: whether it is
// part of a word, whether its script is written without spaces, and its
// case-insensitive form. Tables cover the scripts Kokoro speaks (Latin,
// Greek, Cyrillic, Devanagari, kana, Han) without a Unicode library.
#pragma once

namespace ostrel {

// Letters, digits and marks of any script; not spaces, punctuation or symbols.
bool is_word_character(char32_t c);
// Han, kana, Thai, Lao, Khmer, Myanmar: scripts that put no spaces between
// words, so every character boundary in them is a word boundary.
bool is_unspaced_script(char32_t c);
// Whether a word may begin or end between `before` and `after`.
bool is_word_boundary(char32_t before, char32_t after);
// Lower case for Latin (ASCII, Latin-1, Latin Extended-A), Greek and
// Cyrillic, final sigma as sigma; white space as ' '; anything else as is.
char32_t fold_case(char32_t c);

}  // namespace ostrel
