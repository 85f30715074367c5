/*
 * Validates and repairs UTF-8 with one decoder. The decoder classifies the bytes at the start of a
 * view either as a whole character or as an invalid run to skip. Validation, lossy repair, code
 * point reading and unit lengths all advance by its results. The file also cuts text at character
 * boundaries and trims ASCII and Unicode white space from both ends.
 */
#include "support/utf8.h"

namespace ostrel {

namespace {

// Decodes the sequence at the start of `text`: `valid` is its length when it is
// a whole valid character, otherwise 0 and `invalid` is the length of the
// maximal invalid part (a valid but truncated prefix counts as one part).
struct Sequence {
  std::size_t valid = 0;
  std::size_t invalid = 1;
};

// text must be non-empty: byte(0) is read without a check.
Sequence decode(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, 0};
  std::size_t length;
  unsigned char min_second = 0x80, max_second = 0xBF;
  // C0 and C1 are left out because they could only encode characters below 0x80, in two bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second-byte bounds reject overlong forms (E0 below A0, F0 below 90) and, for F4,
    // anything above U+10FFFF.
    if (lead == 0xE0) min_second = 0xA0;
    if (lead == 0xED) max_second = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) min_second = 0x90;
    if (lead == 0xF4) max_second = 0x8F;
  } else {
    return {0, 1};
  }
  std::size_t i = 1;
  for (; i < length && i < text.size(); ++i) {
    const unsigned char low = i == 1 ? min_second : 0x80;
    const unsigned char high = i == 1 ? max_second : 0xBF;
    // The invalid run ends before the first byte out of range: for E2 41 the run is one byte, and
    // 41 is then decoded as ASCII.
    if (byte(i) < low || byte(i) > high) return {0, i};
  }
  // For text that ends in the middle of a sequence, E2 82 at the end is one invalid run of two
  // bytes.
  if (i < length) return {0, i};
  return {length, 0};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Sequence seq = decode(text.substr(i));
    if (seq.valid == 0) return false;
    i += seq.valid;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Sequence seq = decode(text.substr(i));
    if (seq.valid != 0) {
      out.append(text.substr(i, seq.valid));
      i += seq.valid;
    } else {
      // This is U+FFFD in UTF-8.
      out += "\xEF\xBF\xBD";
      i += seq.invalid;
    }
  }
  return out;
}

std::size_t utf8_unit_length(std::string_view text) {
  const Sequence seq = decode(text);
  return seq.valid != 0 ? seq.valid : seq.invalid;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const Sequence seq = decode(text.substr(pos));
  if (seq.valid == 0) {
    pos += seq.invalid;
    return U'\uFFFD';
  }
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(text[pos + i]) & 0xFF; };
  char32_t c;
  switch (seq.valid) {
    case 1: c = byte(0); break;
    case 2: c = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); break;
    // For E2 82 AC: (0x2 << 12) | (0x02 << 6) | 0x2C = 0x20AC.
    case 3: c = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); break;
    default:
      c = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
          (byte(3) & 0x3F);
  }
  pos += seq.valid;
  return c;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

namespace {

// Code points with the Unicode White_Space property, as UTF-8.
constexpr std::string_view kWideSpaces[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                            "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                            "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                            "\u2029", "\u202F", "\u205F", "\u3000"};

}  // namespace

std::size_t leading_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const char c = text.front();
  // Tab, line feed, vertical tab, form feed and carriage return are the bytes \t through \r.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

namespace {

std::size_t trailing_space(std::string_view text) {
  if (text.empty()) return 0;
  const char c = text.back();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto space : kWideSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (const std::size_t n = leading_space_length(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

}  // namespace ostrel
