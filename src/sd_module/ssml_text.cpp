/*
 * Reduces an SSML string to plain-text pieces split at mark elements, in one left-to-right scan.
 * Tags are skipped whole, and mark names are read out through attribute, which decodes entities
 * with entity_text. Entities in the text are decoded to UTF-8 through append_utf8, and anything
 * that fails to parse is copied into the current piece as it stands. Marks attach to the piece
 * that follows them, and the result always holds at least one piece.
 */
#include "sd_module/ssml_text.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace ostrel::sd {

namespace {

void append_utf8(std::string& out, std::uint32_t code) {
  // Zero, surrogates and values past 0x10FFFF add nothing.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return;
  // Output is 1 to 4 bytes by size; for example, 0xE9 is below 0x800, so it becomes 0xC3 0xA9.
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The text an entity between '&' and ';' stands for; none when unknown.
std::optional<std::string> entity_text(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  // Numeric references follow: "#233" is decimal and "#xE9" hexadecimal, and both decode to the
  // same character.
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  std::uint32_t code = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
  // Empty digits ("#x"), a value beyond 32 bits or trailing characters make the entity unknown. A
  // code that append_utf8 rejects yields an empty string rather than nothing.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  std::string out;
  append_utf8(out, code);
  return out;
}

// The value of attribute `name` in the inside of a tag, quoted with ' or ".
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  // A match counts only when white space comes before it, so the tag name at position 0 and
  // "data-name" never match. It must then be followed by "=" and a quoted value, with only spaces
  // allowed around the "=".
  std::size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos) {
    const bool starts_word = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' ||
                                        tag[at - 1] == '\n' || tag[at - 1] == '\r');
    std::size_t p = at + name.size();
    // The search moves past this match before any continue, so a rejected match cannot be found
    // again.
    at = p;
    if (!starts_word) continue;
    while (p < tag.size() && tag[p] == ' ') ++p;
    if (p >= tag.size() || tag[p] != '=') continue;
    ++p;
    while (p < tag.size() && tag[p] == ' ') ++p;
    if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) continue;
    const char quote = tag[p];
    const std::size_t close = tag.find(quote, p + 1);
    // An unclosed quote ends the search with no value, even if a later occurrence would have
    // matched.
    if (close == std::string_view::npos) return std::nullopt;
    std::string value;
    std::string_view raw = tag.substr(p + 1, close - p - 1);
    // Entities inside the value.
    while (!raw.empty()) {
      const std::size_t amp = raw.find('&');
      value.append(raw.substr(0, amp));
      if (amp == std::string_view::npos) break;
      raw.remove_prefix(amp);
      const std::size_t semi = raw.find(';');
      std::optional<std::string> decoded;
      if (semi != std::string_view::npos) decoded = entity_text(raw.substr(1, semi - 1));
      if (decoded) {
        value += *decoded;
        raw.remove_prefix(semi + 1);
      } else {
        value += '&';
        raw.remove_prefix(1);
      }
    }
    return value;
  }
  return std::nullopt;
}

std::string_view tag_name(std::string_view inside) {
  std::size_t end = 0;
  while (end < inside.size() && inside[end] != ' ' && inside[end] != '/' && inside[end] != '\t' &&
         inside[end] != '\n' && inside[end] != '\r') {
    ++end;
  }
  return inside.substr(0, end);
}

}  // namespace

bool has_words(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") != std::string_view::npos;
}

std::vector<TextPiece> reduce_ssml(std::string_view ssml) {
  // The scan starts with one empty piece so that text before any mark has somewhere to go.
  std::vector<TextPiece> pieces(1);
  // A mark that follows words opens a new piece, while consecutive marks share one. For example,
  // "a<mark name='x'/>b" gives {[], "a"} and {["x"], "b"}.
  auto add_mark = [&](std::string name) {
    if (has_words(pieces.back().text)) pieces.emplace_back();
    pieces.back().marks_before.push_back(std::move(name));
  };
  std::size_t at = 0;
  while (at < ssml.size()) {
    const char c = ssml[at];
    if (c == '<') {
      const std::size_t close = ssml.find('>', at + 1);
      if (close == std::string_view::npos) {  // not markup: keep it as text
        pieces.back().text.append(ssml.substr(at));
        break;
      }
      const std::string_view inside = ssml.substr(at + 1, close - at - 1);
      at = close + 1;
      // Processing instructions, declarations and comments are dropped with nothing left in their
      // place.
      if (inside.starts_with('?') || inside.starts_with('!')) continue;
      const bool closing = inside.starts_with('/');
      const std::string_view name = tag_name(closing ? inside.substr(1) : inside);
      if (!closing && name == "mark") {
        if (auto mark = attribute(inside, "name")) add_mark(std::move(*mark));
      } else if (name == "break" || name == "p" || name == "s" || name == "br") {
        pieces.back().text += ' ';
      }
      continue;
    }
    if (c == '&') {
      const std::size_t semi = ssml.find(';', at + 1);
      // Only an entity whose ";" lies at most 12 characters after the "&" is tried. If that fails,
      // the "&" stays as text and the scan goes on from the next character.
      if (semi != std::string_view::npos && semi - at <= 12) {
        if (auto decoded = entity_text(ssml.substr(at + 1, semi - at - 1))) {
          pieces.back().text += *decoded;
          at = semi + 1;
          continue;
        }
      }
    }
    pieces.back().text += c;
    ++at;
  }
  // A trailing piece with neither marks nor words is dropped. The first piece is never removed, so
  // even an empty message yields one blank piece.
  if (pieces.size() > 1 && pieces.back().marks_before.empty() && !has_words(pieces.back().text)) {
    pieces.pop_back();
  }
  return pieces;
}

}  // namespace ostrel::sd
