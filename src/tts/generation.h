// Speech generation: a resolved request in, WAV bytes out.
#pragma once

#include <utility>  // before Asio on Boost 1.74

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "support/result.h"
#include "support/shared_bytes.h"
#include "tts/generation_queue.h"

namespace ostrel {

inline constexpr const char* kBuiltInVoice = "af_heart";

struct TtsRequest {
  std::string text;
  std::string voice;
  float speed = 1.0f;

  // Fills a missing voice or speed from the settings (voice falls back to "af_heart").
  static TtsRequest with_defaults(std::string text, std::optional<std::string> voice,
                                  std::optional<float> speed, const App& app);
};

// Who is waiting for a generation and whether they still are.
struct GenerationOptions {
  GenerationLane lane = GenerationLane::Window;
  std::shared_ptr<const CancelFlag> cancel;
};

// The errors of a generation that never reached the interpreter: its lane was
// full, or its requester cancelled it while it waited.
inline constexpr std::string_view kGenerationQueueFull = "Too many generations are waiting";
inline constexpr std::string_view kGenerationCancelled = "The generation was cancelled";

// One complete WAV file as the Python module returned it, still held in the
// module's bytes object.
boost::asio::awaitable<Result<SharedBytes>> generate_audio(App app, TtsRequest request,
                                                           GenerationOptions options = {});
// Generates, saves "<uuid>.wav" with its sidecar, and returns the WAV path.
boost::asio::awaitable<Result<std::string>> generate_and_save_audio(App app, TtsRequest request);

}  // namespace ostrel
