// The body of POST /v1/audio/speech, as the route parses it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "server/openai_speech_request.h"
#include "support/json_text.h"
#include "tts/voices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto parsed = ostrel::parse_speech_request(body);
  if (parsed) {
    ostrel::fuzz::require(ostrel::is_usable_speed(parsed->speed), "an accepted speed is usable");
    ostrel::fuzz::require(!parsed->voice.empty(), "an accepted request names a voice");
  } else {
    ostrel::fuzz::require(parsed.error().status == 400, "a refused body is a 400");
    // What the route does next with a refusal: its message goes into JSON.
    (void)ostrel::compact_json(nlohmann::json(parsed.error().message));
  }
  return 0;
}
