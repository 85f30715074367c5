#include "tts/voices.h"

#include <algorithm>
#include <array>

namespace ostrel {

std::vector<std::string> get_available_voices() {
  return {"af_heart", "af_bella",   "af_nicole",   "af_sarah",  "af_sky",   "am_adam",
          "am_michael", "bf_emma", "bf_isabella", "bm_george", "bm_lewis"};
}

}  // namespace ostrel

namespace ostrel {

namespace {

constexpr std::array<std::string_view, 54> kKnownVoices = {
    "af_heart",   "af_alloy",     "af_aoede",    "af_bella",    "af_jessica", "af_kore",    "af_nicole",
    "af_nova",    "af_river",     "af_sarah",    "af_sky",      "am_adam",    "am_echo",    "am_eric",
    "am_fenrir",  "am_liam",      "am_michael",  "am_onyx",     "am_puck",    "am_santa",   "bf_alice",
    "bf_emma",    "bf_isabella",  "bf_lily",     "bm_daniel",   "bm_fable",   "bm_george",  "bm_lewis",
    "jf_alpha",   "jf_gongitsune", "jf_nezumi",  "jf_tebukuro", "jm_kumo",    "zf_xiaobei", "zf_xiaoni",
    "zf_xiaoxiao", "zf_xiaoyi",   "zm_yunjian",  "zm_yunxi",    "zm_yunxia",  "zm_yunyang", "ef_dora",
    "em_alex",    "em_santa",     "ff_siwis",    "hf_alpha",    "hf_beta",    "hm_omega",   "hm_psi",
    "if_sara",    "im_nicola",    "pf_dora",     "pm_alex",     "pm_santa"};

}  // namespace

std::span<const std::string_view> known_voices() { return kKnownVoices; }

bool is_known_voice(std::string_view voice) {
  return std::find(kKnownVoices.begin(), kKnownVoices.end(), voice) != kKnownVoices.end();
}

bool is_usable_speed(float speed) { return speed >= kMinSpeed && speed <= kMaxSpeed; }

}  // namespace ostrel
