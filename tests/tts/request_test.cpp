// Filling a request's missing voice and speed from the settings.
#include <gtest/gtest.h>

#include "tts/generation.h"
#include "tts_test_support.h"

namespace ostrel::testing {
namespace {

TEST(TtsRequest, MissingVoiceAndSpeedComeFromTheSettingsAndGivenOnesStay) {
  struct Case {
    std::string default_voice;
    std::optional<std::string> voice;
    std::optional<float> speed;
    std::string expected_voice;
    float expected_speed;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, std::nullopt, "af_heart", 0.8f},
      {"bf_emma", std::nullopt, std::nullopt, "bf_emma", 0.8f},
      {"bf_emma", "am_adam", 1.5f, "am_adam", 1.5f},
      {"bf_emma", "", std::nullopt, "", 0.8f},  // an empty voice is a given voice
      {"", "", 0.0f, "", 0.0f},
  };
  RecordedApp recorded;
  for (const Case& c : cases) {
    AppSettings settings;
    settings.default_voice = c.default_voice;
    settings.default_speed = 0.8f;
    recorded.app().state().replace_settings(settings);
    const TtsRequest request =
        TtsRequest::with_defaults(" text \n", c.voice, c.speed, recorded.app());
    EXPECT_EQ(request.text, " text \n");
    EXPECT_EQ(request.voice, c.expected_voice);
    EXPECT_EQ(request.speed, c.expected_speed);
  }
}

// A stored default outside 0.25..4 never reaches the model: the request
// speaks at 1.0 and says why in the log; the stored value stays.
TEST(TtsRequest, UnusableDefaultSpeedFallsBackToOneWithAWarning) {
  RecordedApp recorded;
  for (const float stored : {0.0f, 1e-45f, 0.2f, 4.5f}) {
    SCOPED_TRACE(stored);
    AppSettings settings;
    settings.default_speed = stored;
    recorded.app().state().replace_settings(settings);
    const std::size_t warnings_before = recorded.events("log-entry").size();

    EXPECT_EQ(TtsRequest::with_defaults("text", std::nullopt, std::nullopt, recorded.app()).speed,
              1.0f);
    const auto entries = recorded.events("log-entry");
    ASSERT_EQ(entries.size(), warnings_before + 1);
    EXPECT_EQ(entries.back()["level"], "Warning");
    EXPECT_NE(entries.back()["message"].get<std::string>().find("speaking at 1.0"),
              std::string::npos);
    EXPECT_EQ(recorded.app().state().settings().default_speed, stored);
    // An explicit speed is the caller's to check and stays as given.
    EXPECT_EQ(TtsRequest::with_defaults("text", std::nullopt, 2.0f, recorded.app()).speed, 2.0f);
  }
}

}  // namespace
}  // namespace ostrel::testing
