// Placeholders until the embedded interpreter lands; replaced by bridge.cpp
// and generation.cpp.
#include "tts/bridge.h"
#include "tts/generation.h"

namespace ostrel {

// Always fails, so every caller awaiting initialisation gets this error.
boost::asio::awaitable<Status> ensure_initialized(App) {
  co_return fail("Python TTS is not available yet");
}
boost::asio::awaitable<Status> initialize(App app) { co_return co_await ensure_initialized(app); }
// Answering false makes callers that check readiness, such as the Wyoming session, answer with
// their not-ready error.
bool tts_ready() { return false; }

TtsRequest TtsRequest::with_defaults(std::string text, std::optional<std::string> voice,
                                     std::optional<float> speed, const App& app) {
  const AppSettings settings = app.state().settings();
  TtsRequest request;
  request.text = std::move(text);
  // An explicit voice is kept as given, even when empty; otherwise the saved default, or
  // kBuiltInVoice when that default is empty.
  request.voice = voice ? *voice
                        : (settings.default_voice.empty() ? kBuiltInVoice : settings.default_voice);
  // A given speed is kept unchanged; only an absent one takes the settings' default.
  request.speed = speed ? *speed : settings.default_speed;
  return request;
}

boost::asio::awaitable<Result<std::vector<std::uint8_t>>> generate_audio(App app, TtsRequest) {
  auto ready = co_await ensure_initialized(app);
  // Initialisation always fails here, so its error is passed along as the second argument.
  co_return fail("Python TTS not initialized", ready ? "" : ready.error());
}

boost::asio::awaitable<Result<std::string>> generate_and_save_audio(App app, TtsRequest request) {
  // A failure from generate_audio is returned as it is; success would still end in failure.
  auto audio = co_await generate_audio(app, std::move(request));
  if (!audio) co_return fail(audio.error());
  co_return fail("not available yet");
}

}  // namespace ostrel
