// Splitting texts into the pieces the speech model is asked for.
#include "tts/text_segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/utf8.h"

namespace ostrel {
namespace {

// Removes every run of whitespace that leading_space_length recognises and copies everything else,
// so two texts compare equal when only their spacing differs; for example "a \n b" and "ab" both
// become "ab".
std::string without_spaces(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t space = leading_space_length(text.substr(at));
    // When no space starts here, the step is one character as utf8_unit_length measures it, so a
    // multi-byte character is copied whole rather than byte by byte.
    const std::size_t length = space != 0 ? space : utf8_unit_length(text.substr(at));
    if (space == 0) out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

// Joins `times` copies of `piece` with `between` placed only between them, never before the first:
// repeated("word", 3, " ") gives "word word word", and zero times gives "".
std::string repeated(std::string_view piece, int times, std::string_view between = "") {
  std::string out;
  for (int i = 0; i < times; ++i) out += std::string(i ? between : "") + std::string(piece);
  return out;
}

// One splitting example: a label for the trace, the input, and the exact segments expected in
// order (empty when nothing but whitespace is given).
struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> segments;
};

std::vector<Case> cases() {
  // Eight of these joined by spaces make a sentence long enough that it must be cut at its commas;
  // the expected split puts two clauses first and the other six, with " end.", after them.
  const std::string clause = "alpha beta gamma delta epsilon zeta eta theta,";
  return {
      {"sentences",
       "Hello there. How are you?  I'm fine!",
       {"Hello there.", "How are you?", "I'm fine!"}},
      {"abbreviations and numbers",
       "Mr. Smith paid 3.14 dollars, e.g. for tea at 10:30. Then J. R. left...  Did he?!",
       {"Mr. Smith paid 3.14 dollars, e.g. for tea at 10:30.", "Then J. R. left...", "Did he?!"}},
      {"closing quotes stay",
       "He said \"go.\" Then (she went.) Done",
       {"He said \"go.\"", "Then (she went.)", "Done"}},
      {"paragraphs and line breaks",
       "First line\nsecond line\r\n\r\n  Third. \u2029Fourth",
       {"First line", "second line", "Third.", "Fourth"}},
      {"CJK punctuation",
       "你好。今天天气很好！我们去公园吧？好；走",
       {"你好。", "今天天气很好！", "我们去公园吧？", "好；", "走"}},
      {"mixed scripts",
       "Hello 世界. これは日本語です。Ça va? Да.",
       {"Hello 世界.", "これは日本語です。", "Ça va?", "Да."}},
      {"empty", "", {}},
      {"only whitespace", " \n\t\u3000\u00A0\r\n ", {}},
      // Without punctuation: cut at spaces, the first piece within its tighter budget.
      {"no punctuation at all",
       repeated("word", 140, " "),
       {repeated("word", 20, " "), repeated("word", 60, " "), repeated("word", 60, " ")}},
      {"one giant word",
       std::string(700, 'a'),
       {std::string(100, 'a'), std::string(300, 'a'), std::string(300, 'a')}},
      {"CJK without punctuation",
       repeated("中", 150),
       {repeated("中", 20), repeated("中", 60), repeated("中", 60), repeated("中", 10)}},
      // A long first sentence starts with its first clauses; the rest are packed.
      {"long sentence by clauses",
       repeated(clause, 8, " ") + " end.",
       {repeated(clause, 2, " "), repeated(clause, 6, " ") + " end."}},
      {"CJK clauses",
       repeated("一二三四五六七八九十，", 8) + "好。",
       {repeated("一二三四五六七八九十，", 1), repeated("一二三四五六七八九十，", 5),
        repeated("一二三四五六七八九十，", 2) + "好。"}},
      {"invalid UTF-8 kept as it is",
       "abc\xff\xfe def. Gh\xe2\x82",
       {"abc\xff\xfe def.", "Gh\xe2\x82"}},
  };
}

// Each case is checked on its own trace, so a failing case names itself in the output.
TEST(TextSegments, SplitsAtParagraphsSentencesClausesAndSpaces) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto segments = split_text_segments(c.text);
    // The segments are copied into strings so that they compare against the expected vector
    // whatever element type split_text_segments returns.
    EXPECT_EQ(std::vector<std::string>(segments.begin(), segments.end()), c.segments);
  }
}

// What every split must keep, whatever the text: nothing lost, nothing over
// budget, no piece that starts or ends inside a character.
TEST(TextSegments, KeepsEveryCharacterWithinTheBudget) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto segments = split_text_segments(c.text);
    std::string joined;
    // The same cases are checked again here against the general rules rather than the exact
    // pieces.
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const std::string_view segment = segments[i];
      joined += segment;
      EXPECT_FALSE(segment.empty());
      // The first piece has its own tighter limit, kMaxFirstSegmentWeight; every later piece is
      // held to kMaxSegmentWeight.
      EXPECT_LE(segment_weight(segment), i == 0 ? kMaxFirstSegmentWeight : kMaxSegmentWeight);
      EXPECT_EQ(trim_unicode_whitespace(segment), segment);
      // Validity is only required when the input was valid: the invalid-UTF-8 case keeps its
      // broken bytes inside its pieces.
      if (is_valid_utf8(c.text)) {
        EXPECT_TRUE(is_valid_utf8(segment)) << segment;
      }
    }
    // Whitespace is left out of the comparison because splitting drops the spaces between pieces
    // and trims each piece; any non-space byte that is lost, doubled or reordered still shows up
    // here.
    EXPECT_EQ(without_spaces(joined), without_spaces(c.text));
  }
}

}  // namespace
}  // namespace ostrel
