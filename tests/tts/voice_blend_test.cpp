// Voice strings as clients send them: one voice or a weighted blend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tts/voices.h"

namespace ostrel {
namespace {

// Each case gives either the canonical text expected or the exact error message, never both.
TEST(VoiceBlend, ParsesKnownVoicesWithPositiveWeightsIntoTheModulesForm) {
  struct Case {
    std::string text;
    std::string canonical;  // empty when refused
    std::string error;
  };
  // The canonical form drops a weight that is not needed: a single voice loses its weight, and a
  // weight of 1 is left out, as in "af_bella(2)+af_sky(1)". Spaces are trimmed, exponents are
  // written out (1e3 becomes 1000), names must match exactly in case, an empty part is reported as
  // an unknown voice "", and eight parts pass where nine are refused.
  const std::vector<Case> cases = {
      {"af_bella", "af_bella", ""},
      {"af_bella(3)", "af_bella", ""},
      {"af_bella+af_sky", "af_bella+af_sky", ""},
      {"af_bella(2)+af_sky(1)", "af_bella(2)+af_sky", ""},
      {" af_bella (0.5) + bf_emma ( 1.25 ) ", "af_bella(0.5)+bf_emma(1.25)", ""},
      {"af_bella(1e3)+jf_alpha", "af_bella(1000)+jf_alpha", ""},
      {"", "", "No voice given"},
      {"  ", "", "No voice given"},
      {"alloy", "", "Unknown voice \"alloy\""},
      {"af_bella+", "", "Unknown voice \"\""},
      {"+af_bella", "", "Unknown voice \"\""},
      {"AF_BELLA", "", "Unknown voice \"AF_BELLA\""},
      {"af_bella(2", "", "Invalid voice blend part \"af_bella(2\""},
      {"af_bella()", "", "Invalid weight \"\" for voice \"af_bella\" (a finite number above 0)"},
      {"af_bella(0)", "", "Invalid weight \"0\" for voice \"af_bella\" (a finite number above 0)"},
      {"af_bella(-1)", "",
       "Invalid weight \"-1\" for voice \"af_bella\" (a finite number above 0)"},
      {"af_bella(nan)", "",
       "Invalid weight \"nan\" for voice \"af_bella\" (a finite number above 0)"},
      {"af_bella(inf)", "",
       "Invalid weight \"inf\" for voice \"af_bella\" (a finite number above 0)"},
      {"af_bella(1e39)", "",
       "Invalid weight \"1e39\" for voice \"af_bella\" (a finite number above 0)"},
      {"af_bella(2x)", "",
       "Invalid weight \"2x\" for voice \"af_bella\" (a finite number above 0)"},
      {"af_bella(1)(2)", "",
       "Invalid weight \"1)(2\" for voice \"af_bella\" (a finite number above 0)"},
      {"af_sky+af_sky+af_sky+af_sky+af_sky+af_sky+af_sky+af_sky",
       "af_sky+af_sky+af_sky+af_sky+af_sky+af_sky+af_sky+af_sky", ""},
      {"af_sky+af_sky+af_sky+af_sky+af_sky+af_sky+af_sky+af_sky+af_sky", "",
       "A blend mixes at most 8 voices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto blend = parse_voice_blend(c.text);
    if (c.error.empty()) {
      // The parse error is printed so that an unexpected refusal shows its reason.
      ASSERT_TRUE(blend) << blend.error();
      EXPECT_EQ(blend->canonical_text(), c.canonical);
      // The module's form reads back the same.
      const auto again = parse_voice_blend(blend->canonical_text());
      ASSERT_TRUE(again);
      EXPECT_EQ(again->canonical_text(), c.canonical);
    } else {
      ASSERT_FALSE(blend);
      EXPECT_EQ(blend.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace ostrel
