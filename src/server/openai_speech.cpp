#include "server/openai_speech.h"

#include "server/api_log.h"
#include "server/generate_request.h"
#include "server/openai_error.h"
#include "server/openai_speech_request.h"
#include "server/speech_body.h"
#include "support/text_format.h"
#include "tts/bridge.h"
#include "tts/speech_stream.h"

namespace ostrel {

namespace {

namespace asio = boost::asio;

// How long a client refused for a full queue should wait: about one segment.
constexpr std::string_view kRetryAfterSeconds = "5";
// The prefix of a generation's error when the engine never came up.
constexpr std::string_view kNotInitialized = "Python TTS not initialized";

OpenAiError server_error(unsigned status, std::string message) {
  OpenAiError error;
  error.status = status;
  error.type = "server_error";
  error.message = std::move(message);
  return error;
}

// The answer to a speech that failed before any of its audio was sent.
HttpResponse refused_speech(const App& app, const std::string& failure) {
  if (failure == kGenerationCancelled) {
    api_log(app, LogLevel::Warning, "TTS generation cancelled: the client closed the connection");
    HttpResponse gone;
    gone.status = kClientClosedRequest;
    return gone;
  }
  if (failure == kGenerationQueueFull) {
    api_log(app, LogLevel::Warning, "TTS generation refused: " + failure);
    OpenAiError busy;
    busy.status = 429;
    busy.message = failure + ", try again later.";
    busy.code = "too_many_waiting";
    busy.retry_helps = true;
    HttpResponse response = openai_error_response(busy);
    response.add_header("retry-after", kRetryAfterSeconds);
    return response;
  }
  api_log(app, LogLevel::Error, "TTS generation failed: " + failure);
  if (failure.starts_with(kNotInitialized))
    return openai_error_response(server_error(503, "The speech engine is not ready: " + failure));
  return openai_error_response(server_error(500, "Failed to generate audio: " + failure));
}

}  // namespace

asio::awaitable<HttpResponse> openai_speech(const ApiState& state, HttpRequest& request) {
  const App& app = state.app;
  if (!request.content_type || !is_json_content_type(*request.content_type)) {
    OpenAiError error;
    error.status = 415;
    error.message = "Expected a request with `Content-Type: application/json`.";
    co_return openai_error_response(error);
  }
  BodyResult body = co_await request.read_body();
  if (!body) {
    OpenAiError error;
    error.status = body.error().too_large ? 413 : 400;
    error.message = "Failed to read the request body: " + body.error().text + ".";
    co_return openai_error_response(error);
  }
  auto parsed = parse_speech_request(*body);
  if (!parsed) {
    api_log(app, LogLevel::Warning, "TTS generation failed: " + parsed.error().message);
    co_return openai_error_response(parsed.error());
  }
  SpeechRequest& speech = *parsed;
  api_log(app, LogLevel::Info, "TTS generation requested",
          "text: \"" + text_preview(speech.input) + "\", voice: " + speech.voice +
              ", speed: " + float_text(speech.speed) + ", format: " +
              std::string(audio_format_name(speech.format)) + (speech.sse ? " (sse)" : ""));
  if (!tts_ready()) {
    const std::string cause = state.init_error.value_or("the engine is still starting");
    co_return refused_speech(app, std::string(kNotInitialized) + ": " + cause);
  }

  // The encoder first: a format this build cannot write is refused before
  // any speaking starts.
  auto encoder = make_audio_encoder(speech.format);
  if (!encoder) co_return refused_speech(app, "no encoder: " + encoder.error());

  // Arguments and awaitables are named, not temporaries: g++ 12 destroys a
  // non-trivial temporary in a co_await expression twice.
  TtsRequest tts{std::move(speech.input), speech.voice, speech.speed};
  tts.pronunciations = speech.pronunciations;
  GenerationOptions options{GenerationLane::Api, request.cancel};
  options.paced = speech.realtime;
  auto starting = stream_speech(app, std::move(tts), std::move(options));
  auto stream = co_await std::move(starting);
  if (!stream) co_return refused_speech(app, stream.error());
  // The status waits for the first block, so that a failure before any audio
  // is still an error status rather than a cut body.
  auto waiting = (*stream)->next();
  auto first = co_await std::move(waiting);
  if (!first) co_return refused_speech(app, first.error());
  std::string first_piece;
  if (*first) {
    auto encoded = (*encoder)->encode(**first);
    if (!encoded) co_return refused_speech(app, "encoding failed: " + encoded.error());
    first_piece = std::move(*encoded);
  }

  HttpResponse response;
  response.add_header("content-type",
                      speech.sse ? "text/event-stream" : audio_content_type(speech.format));
  response.add_header("cache-control", "no-cache");
  response.add_header("x-accel-buffering", "no");
  response.body_stream = speech_body({.app = app,
                                      .stream = std::move(*stream),
                                      .encoder = std::move(*encoder),
                                      .first_piece = std::move(first_piece),
                                      .stream_over = !*first,
                                      .sse = speech.sse,
                                      .voice = speech.voice,
                                      .speed = speech.speed});
  co_return response;
}

}  // namespace ostrel
