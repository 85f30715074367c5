// UTF-8 checks for text that comes from files and the network.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

bool is_valid_utf8(std::string_view text);
// Invalid sequences replaced by U+FFFD, one per maximal invalid part.
std::string lossy_utf8(std::string_view text);
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);
// The length of the character at the start of `text` (non-empty), or of its
// maximal invalid part, so that a scan never stops inside a valid sequence.
std::size_t utf8_unit_length(std::string_view text);
// The character at `pos`, with `pos` moved past it; an invalid part (the same
// unit as utf8_unit_length) reads as U+FFFD. `pos` must be inside `text`.
char32_t next_code_point(std::string_view text, std::size_t& pos);
// The length of the Unicode white space character at the start of `text`; 0 when none.
std::size_t leading_space_length(std::string_view text);
// `text` without the Unicode white space at both ends (any bytes: a white
// space character is never part of an invalid sequence).
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace ostrel
