#include "tts/text_segments.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "support/utf8.h"

namespace ostrel {

namespace {

// The code point of a valid character at the start of `text` whose length is
// `length`; 0xFFFD for an invalid part.
char32_t code_point(std::string_view text, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (length == 1) return lead < 0x80 ? lead : 0xFFFD;
  char32_t value;
  if (length == 2 && lead >= 0xC2 && lead <= 0xDF) {
    value = lead & 0x1F;
  } else if (length == 3 && lead >= 0xE0 && lead <= 0xEF) {
    value = lead & 0x0F;
  } else if (length == 4 && lead >= 0xF0 && lead <= 0xF4) {
    value = lead & 0x07;
  } else {
    return 0xFFFD;  // an invalid part of several bytes
  }
  for (std::size_t i = 1; i < length; ++i) value = value << 6 | (byte(i) & 0x3F);
  return value;
}

struct Unit {
  char32_t c;
  std::size_t length;
};

Unit unit_at(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  const std::size_t length = utf8_unit_length(rest);
  return {code_point(rest, length), length};
}

bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) || c >= 0x20000;
}

std::size_t unit_weight(char32_t c) {
  if ((c >= '0' && c <= '9') || (is_cjk(c) && c != 0xFFFD)) return 5;
  return 1;
}

bool is_line_break(char32_t c) {
  return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// Ends a sentence only when white space (or the end) follows: "3.14", "a.m.".
bool is_spaced_sentence_end(char32_t c) { return c == '.' || c == '!' || c == '?' || c == 0x2026; }
// Ends a sentence wherever it stands (scripts written without spaces).
bool is_sentence_end(char32_t c) {
  return c == 0x3002 || c == 0xFF01 || c == 0xFF1F || c == 0xFF1B || c == 0xFF0E;
}
bool is_spaced_clause_end(char32_t c) { return c == ',' || c == ';' || c == ':'; }
bool is_clause_end(char32_t c) { return c == 0x2014 || c == 0xFF0C || c == 0x3001 || c == 0xFF1A; }
// Closing quotes and brackets stay with the punctuation before them.
bool is_closer(char32_t c) {
  return c == '"' || c == '\'' || c == ')' || c == ']' || c == 0x2019 || c == 0x201D || c == 0xBB ||
         c == 0x300D || c == 0x300F || c == 0xFF09 || c == 0x3011;
}

// Works on any bytes: a white space character is never part of an invalid sequence.
std::string_view trimmed(std::string_view text) { return trim_unicode_whitespace(text); }

// Words before a full stop that do not end a sentence.
constexpr std::array<std::string_view, 16> kAbbreviations = {
    "Mr", "Mrs", "Ms",  "Dr",  "Prof", "Sr", "Jr", "St",
    "Mt", "vs",  "etc", "e.g", "i.e",  "cf", "No", "Fig"};

// Whether the full stop at `dot` follows an abbreviation or an initial.
bool after_abbreviation(std::string_view text, std::size_t dot) {
  std::size_t start = dot;
  while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\t' && text[start - 1] != '(' &&
         text[start - 1] != '"')
    --start;
  const std::string_view word = text.substr(start, dot - start);
  if (word.size() == 1 && word[0] >= 'A' && word[0] <= 'Z') return true;
  return std::find(kAbbreviations.begin(), kAbbreviations.end(), word) != kAbbreviations.end();
}

// The byte just past the punctuation run starting at `at` and its closers.
std::size_t past_run(std::string_view text, std::size_t at, bool (*member)(char32_t)) {
  while (at < text.size()) {
    const Unit unit = unit_at(text, at);
    if (!member(unit.c) && !is_closer(unit.c)) break;
    at += unit.length;
  }
  return at;
}

bool space_or_end_at(std::string_view text, std::size_t at) {
  return at >= text.size() || leading_space_length(text.substr(at)) != 0;
}

// Splits `text` after each boundary that `boundary_end` finds; the pieces are
// contiguous, so their weights add up to the whole.
template <typename BoundaryEnd>
std::vector<std::string_view> split_after(std::string_view text, BoundaryEnd boundary_end) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = boundary_end(text, at);
    if (end != 0) {
      pieces.push_back(text.substr(start, end - start));
      start = at = end;
    } else {
      at += utf8_unit_length(text.substr(at));
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

bool is_any_sentence_end(char32_t c) { return is_spaced_sentence_end(c) || is_sentence_end(c); }
bool is_any_clause_end(char32_t c) { return is_spaced_clause_end(c) || is_clause_end(c); }

// The end of the sentence whose final punctuation starts at `at`, or 0.
std::size_t sentence_end(std::string_view text, std::size_t at) {
  const Unit unit = unit_at(text, at);
  if (is_sentence_end(unit.c)) return past_run(text, at, is_any_sentence_end);
  if (!is_spaced_sentence_end(unit.c)) return 0;
  const std::size_t end = past_run(text, at, is_any_sentence_end);
  if (!space_or_end_at(text, end)) return 0;
  if (end == at + 1 && unit.c == '.') {
    if (after_abbreviation(text, at)) return 0;
    // "e.g. apples": a sentence does not go on in lower case.
    std::size_t next = end;
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next;
    if (next < text.size() && text[next] >= 'a' && text[next] <= 'z') return 0;
  }
  return end;
}

std::size_t clause_end(std::string_view text, std::size_t at) {
  const Unit unit = unit_at(text, at);
  if (is_clause_end(unit.c)) return past_run(text, at, is_any_clause_end);
  if (!is_spaced_clause_end(unit.c)) return 0;
  const std::size_t end = past_run(text, at, is_any_clause_end);
  return space_or_end_at(text, end) ? end : 0;
}

// Collects the pieces; the first one answers to the tighter budget.
class Segments {
 public:
  std::size_t limit() const { return out_.empty() ? kMaxFirstSegmentWeight : kMaxSegmentWeight; }

  void emit(std::string_view piece) {
    piece = trimmed(piece);
    if (!piece.empty()) out_.push_back(piece);
  }

  void add_sentence(std::string_view sentence) {
    if (segment_weight(sentence) <= limit()) return emit(sentence);
    // Clauses packed together up to the budget.
    std::size_t start = 0, end = 0, weight = 0;
    for (const std::string_view clause : split_after(sentence, clause_end)) {
      const std::size_t offset = static_cast<std::size_t>(clause.data() - sentence.data());
      const std::size_t clause_weight = segment_weight(clause);
      if (end > start && weight + clause_weight <= limit()) {
        end = offset + clause.size();
        weight += clause_weight;
        continue;
      }
      if (end > start) emit(sentence.substr(start, end - start));
      if (clause_weight <= limit()) {
        start = offset;
        end = offset + clause.size();
        weight = clause_weight;
      } else {
        cut(clause);
        start = end = offset + clause.size();
        weight = 0;
      }
    }
    if (end > start) emit(sentence.substr(start, end - start));
  }

  std::vector<std::string_view> take() { return std::move(out_); }

 private:
  // Cuts a piece with no punctuation left to split at: at the last space that
  // keeps it within the budget, or between two characters when there is none.
  void cut(std::string_view text) {
    text = trimmed(text);
    while (!text.empty()) {
      std::size_t at = 0, weight = 0, last_space = 0;
      while (at < text.size()) {
        const Unit unit = unit_at(text, at);
        const bool space = leading_space_length(text.substr(at)) != 0;
        if (!space && weight + unit_weight(unit.c) > limit()) break;
        if (space) last_space = at;
        weight += unit_weight(unit.c);
        at += unit.length;
      }
      const std::size_t split = at == text.size() || last_space == 0 ? at : last_space;
      emit(text.substr(0, split));
      text = trimmed(text.substr(split));
    }
  }

  std::vector<std::string_view> out_;
};

}  // namespace

std::size_t segment_weight(std::string_view text) {
  std::size_t weight = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Unit unit = unit_at(text, at);
    weight += unit_weight(unit.c);
    at += unit.length;
  }
  return weight;
}

std::vector<std::string_view> split_text_segments(std::string_view text) {
  Segments segments;
  std::size_t start = 0;
  auto paragraph = [&](std::size_t end) {
    const std::string_view lines = trimmed(text.substr(start, end - start));
    for (const std::string_view sentence : split_after(lines, sentence_end))
      segments.add_sentence(sentence);
  };
  for (std::size_t at = 0; at < text.size();) {
    const Unit unit = unit_at(text, at);
    at += unit.length;
    if (is_line_break(unit.c)) {
      paragraph(at);
      start = at;
    }
  }
  paragraph(text.size());
  return segments.take();
}

}  // namespace ostrel
