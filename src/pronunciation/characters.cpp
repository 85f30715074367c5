/*
 * Classifies code points for dictionary matching with hand-written range tests. A word character
 * is anything not excluded as space, punctuation, symbol or emoji. Unspaced scripts are fixed
 * ranges, and case folding maps chosen Latin, Greek and Cyrillic blocks by fixed offsets.
 * is_word_boundary combines the two classifiers.
 */
#include "pronunciation/characters.h"

namespace ostrel {

namespace {

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

bool is_space(char32_t c) {
  return c == ' ' || in(c, '\t', '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         in(c, 0x2000, 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_word_character(char32_t c) {
  // In ASCII only digits and letters count, so '_' or '-' splits words.
  if (c < 0x80) return in(c, '0', '9') || in(c, 'A', 'Z') || in(c, 'a', 'z');
  // Controls and Latin-1 punctuation are excluded except three letter-like code points.
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;
  // Greek, Armenian, Hebrew, Arabic and Devanagari punctuation.
  if (c == 0x37E || c == 0x387 || c == 0x589 || c == 0x5BE || c == 0x60C || c == 0x61B ||
      c == 0x61F || c == 0x6D4 || c == 0x964 || c == 0x965)
    return false;
  // General punctuation up to the symbol blocks, CJK punctuation, fullwidth
  // punctuation, specials, emoji.
  if (in(c, 0x2000, 0x2BFF) || in(c, 0x2E00, 0x2E7F) || in(c, 0x3000, 0x303F) ||
      in(c, 0xFE10, 0xFE1F) || in(c, 0xFE30, 0xFE6F) || in(c, 0xFF00, 0xFF0F) ||
      in(c, 0xFF1A, 0xFF20) || in(c, 0xFF3B, 0xFF40) || in(c, 0xFF5B, 0xFF65) ||
      in(c, 0xFFF0, 0xFFFF) || in(c, 0xD800, 0xDFFF) || in(c, 0x1F000, 0x1FAFF))
    return false;
  // Anything not excluded above counts, including letters of scripts not listed.
  return true;
}

bool is_unspaced_script(char32_t c) {
  return in(c, 0x0E00, 0x0EFF) || in(c, 0x1000, 0x109F) || in(c, 0x1780, 0x17FF) ||
         in(c, 0x3040, 0x30FF) || in(c, 0x31F0, 0x31FF) || in(c, 0x3400, 0x4DBF) ||
         in(c, 0x4E00, 0x9FFF) || in(c, 0xF900, 0xFAFF) || in(c, 0xFF66, 0xFF9F) ||
         in(c, 0x20000, 0x3FFFF);
}

// For example, 'a' then 'b' is no boundary, but two Han characters in a row always are.
bool is_word_boundary(char32_t before, char32_t after) {
  return !is_word_character(before) || !is_word_character(after) || is_unspaced_script(before) ||
         is_unspaced_script(after);
}

char32_t fold_case(char32_t c) {
  // Tab through carriage return fold to space; for example, '\n' (0x0A) becomes ' ', so line
  // breaks match spaces.
  if (c < 0x80) return in(c, 'A', 'Z') ? c + 32 : (in(c, '\t', '\r') ? U' ' : c);
  // Latin-1 capitals sit 32 below their lower forms; the multiplication sign 0xD7 is left alone.
  if (in(c, 0xC0, 0xDE) && c != 0xD7) return c + 32;
  if (in(c, 0x100, 0x17F)) {
    // Latin Extended-A pairs upper and lower case, mostly upper on even code points.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c;
    if (c == 0x178) return 0xFF;
    const bool odd_upper = in(c, 0x139, 0x148) || in(c, 0x179, 0x17E);
    // Example: 0x100 is even and outside the odd ranges, so false == false gives 0x101. 0x139 is
    // odd inside an odd range, so it gives 0x13A, and 0x101 stays as it is.
    return (c % 2 == 1) == odd_upper ? c + 1 : c;
  }
  if (in(c, 0x391, 0x3AB) && c != 0x3A2) return c + 32;
  if (c == 0x3C2) return 0x3C3;
  // Greek capitals with tonos.
  if (c == 0x386) return 0x3AC;
  // 0x388..0x38A move 37 up, to 0x3AD..0x3AF.
  if (in(c, 0x388, 0x38A)) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (in(c, 0x38E, 0x38F)) return c + 63;
  if (in(c, 0x410, 0x42F)) return c + 32;
  // 0x400..0x40F move 80 up, to 0x450..0x45F.
  if (in(c, 0x400, 0x40F)) return c + 80;
  if (is_space(c)) return U' ';
  return c;
}

}  // namespace ostrel
