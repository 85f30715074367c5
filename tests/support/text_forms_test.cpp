// The shared text forms of console lines and error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "support/numbers.h"
#include "support/system_error.h"
#include "support/text_format.h"
#include "support/utf8.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Printable bytes, non-ASCII ones and single quotes included, pass through; quote and backslash
// get a backslash, tab, newline, return and NUL their short escapes, and other control bytes a
// lowercase, unpadded hex escape in braces.
TEST(TextForms, QuotedPathEscapesQuotesBackslashesAndControlCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/tmp/plain dir/ä.wav", R"("/tmp/plain dir/ä.wav")"},
      {"/a \"b\"", R"("/a \"b\"")"},
      {"C:\\x", R"("C:\\x")"},
      {"line\nfeed\ttab\rret", R"("line\nfeed\ttab\rret")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"bell\x07"
       "del\x7f",
       R"("bell\u{7}del\u{7f}")"},
      {"it's", R"("it's")"},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(quoted_path(path), quoted) << path;
}

// The cases expect fixed notation with the shortest digits that identify the float, padded with
// zeros, so 3.4e38f prints as 34 and zeros rather than the float's exact integer value; with_point
// adds ".0" only when there is no fraction.
TEST(TextForms, ShortestFloatForms) {
  struct Case {
    float value;
    const char* plain;
    const char* with_point;
  };
  const std::vector<Case> cases = {
      {1.0f, "1", "1.0"},
      {1.25f, "1.25", "1.25"},
      {0.1f, "0.1", "0.1"},
      {1.1f, "1.1", "1.1"},
      {-0.5f, "-0.5", "-0.5"},
      {0.0f, "0", "0.0"},
      {100.0f, "100", "100.0"},
      {1e20f, "100000000000000000000", "100000000000000000000.0"},
      {1e-7f, "0.0000001", "0.0000001"},
      {-2.5e-9f, "-0.0000000025", "-0.0000000025"},
      {3.4e38f, "340000000000000000000000000000000000000",
       "340000000000000000000000000000000000000.0"},
      {1.5e17f, "150000000000000000", "150000000000000000.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float_text(c.value), c.plain);
    EXPECT_EQ(float_text_with_point(c.value), c.with_point);
  }
  // Infinities and NaN are written as words, with no ".0" in either form.
  EXPECT_EQ(float_text(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(float_text(std::nanf("")), "NaN");
  EXPECT_EQ(float_text_with_point(std::nanf("")), "NaN");
  EXPECT_EQ(float_text_with_point(-std::numeric_limits<float>::infinity()), "-inf");
  // optional_float uses the form with a point, and optional_text quotes with quoted_path's
  // escapes.
  EXPECT_EQ(optional_float(1.0f), "Some(1.0)");
  EXPECT_EQ(optional_float(std::nullopt), "None");
  EXPECT_EQ(optional_text(std::string("af \"x\"")), R"(Some("af \"x\""))");
  EXPECT_EQ(optional_text(std::nullopt), "None");
}

// Each value takes the largest of ns, µs, ms and s that it reaches, with as many decimals as
// needed and none when whole: 1'503'219'042ns is 1.503219042s, and 90s stays in seconds.
TEST(TextForms, ElapsedTimeWithAUnitThatFits) {
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {0ns, "0ns"},       {999ns, "999ns"},
      {1000ns, "1µs"},    {850'000ns, "850µs"},
      {1'500ns, "1.5µs"}, {12'500'000ns, "12.5ms"},
      {1s, "1s"},         {1'503'219'042ns, "1.503219042s"},
      {90s, "90s"},
  };
  for (const auto& [elapsed, text] : cases) EXPECT_EQ(elapsed_text(elapsed), text);
}

TEST(TextForms, OsErrorTextCarriesMessageAndNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::is_a_directory)),
            "Is a directory (os error 21)");
}

// lossy_utf8 leaves valid text alone and puts one U+FFFD in place of each invalid part; how the
// bytes group into parts is what these cases fix.
TEST(Utf8, ValidityLossyReplacementAndPrefixes) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::vector<Case> cases = {
      {"plain ä ✓ 😀", true, "plain ä ✓ 😀"},
      {"a\xFF"
       "b",
       false, "a" + r + "b"},
      {"\xC0\xAF", false, r + r},          // overlong: each byte its own part
      {"\xED\xA0\x80", false, r + r + r},  // encoded surrogate
      {"\xF0\x9F\x98", false, r},          // cut 4-byte character: one part
      {"\xE2\x9C"
       "x",
       false, r + "x"},
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.lossy;
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
  }
  // utf8_prefix keeps at most the given number of bytes without splitting a character; the check
  // mark is three bytes, so limits of 3 and 4 both stop after "ab".
  EXPECT_EQ(utf8_prefix("ab✓", 3), "ab");
  EXPECT_EQ(utf8_prefix("ab✓", 5), "ab✓");
  EXPECT_EQ(utf8_prefix("ab✓", 4), "ab");
}

TEST(Numbers, NarrowingNeverLeavesTheFloatRangeUndefined) {
  constexpr float kMax = std::numeric_limits<float>::max();
  // Doubles outside the float range become infinities instead of an undefined conversion, and NaN
  // stays NaN.
  EXPECT_EQ(narrow_to_float(1.1), 1.1f);
  EXPECT_EQ(narrow_to_float(static_cast<double>(kMax)), kMax);
  EXPECT_EQ(narrow_to_float(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(narrow_to_float(-1e300), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(narrow_to_float(std::nan(""))));
  // The float's own shortest form, as a double.
  EXPECT_EQ(shortest_double(1.1f), 1.1);
  // Like 1.1f above, each expects the float's shortest decimal as a double; widening 0.3f directly
  // would give a double other than 0.3.
  EXPECT_EQ(shortest_double(2.0f), 2.0);
  EXPECT_EQ(shortest_double(0.3f), 0.3);
}

}  // namespace
}  // namespace ostrel
