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

}  // namespace
}  // namespace ostrel::testing
