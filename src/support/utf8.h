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
// `text` (valid UTF-8) without the Unicode white space at both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace ostrel
