#include "tts/voices.h"

namespace ostrel {

std::vector<std::string> get_available_voices() {
  return {"af_heart", "af_bella",   "af_nicole",   "af_sarah",  "af_sky",   "am_adam",
          "am_michael", "bf_emma", "bf_isabella", "bm_george", "bm_lewis"};
}

}  // namespace ostrel
