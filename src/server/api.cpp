#include "server/api.h"

#include <nlohmann/json.hpp>

#include "core/api_key_source.h"
#include "core/logger.h"
#include "core/settings_store.h"
#include "server/api_key_check.h"
#include "server/api_log.h"
#include "server/generate_request.h"
#include "server/json_response.h"
#include "server/openai_error.h"
#include "server/openai_routes.h"
#include "server/pronunciation_routes.h"
#include "server/request_log.h"
#include "support/json_text.h"
#include "support/text_format.h"
#include "support/utf8.h"
#include "tts/bridge.h"
#include "tts/generation.h"
#include "tts/voices.h"

namespace ostrel {

namespace {

namespace asio = boost::asio;
using nlohmann::ordered_json;

constexpr const char* kVersion = "0.1.0";

constexpr std::string_view kJson = "application/json";
// How long a client refused for a full queue should wait: about one generation.
constexpr std::string_view kRetryAfterSeconds = "5";

ApiResponse prepared_json(const std::string& body) {
  ApiResponse response;
  response.add_header("content-type", kJson);
  response.shared_body = body;
  return response;
}

std::string health_json(bool ready) {
  return compact_json(ordered_json{{"status", ready ? "ok" : "degraded"}, {"version", kVersion}});
}

std::string status_json(bool ready, const std::optional<std::string>& error) {
  ordered_json body;
  body["status"] = ready ? "ok" : "degraded";
  body["version"] = kVersion;
  body["tts_initialized"] = ready;
  body["tts_error"] = !ready && error ? ordered_json(*error) : ordered_json();
  body["available_voices"] = get_available_voices();
  return compact_json(body);
}

// The fixed status body with the Wyoming service's current status appended
// as "wyoming" (it starts and stops apart from this server).
ApiResponse status_response(const ApiState& state) {
  const WyomingStatus wyoming =
      state.app.state().with_lock([](AppState& app_state) { return app_state.wyoming_status; });
  std::string body = state.status_body;
  body.pop_back();  // the closing brace
  body += ",\"wyoming\":" + compact_json(to_json(wyoming)) + "}";
  ApiResponse response;
  response.add_header("content-type", kJson);
  response.set_body(body);
  return response;
}

// Why the engine must not see this voice or speed, if it must not. The empty
// voice is passed on as before: it names no file and the engine refuses it.
std::optional<std::string> check_voice_and_speed(const GenerateRequest& input) {
  if (input.voice && !input.voice->empty() && !is_known_voice(*input.voice)) {
    std::string message =
        "Unknown voice " + quoted_text(text_preview(*input.voice)) + "; known voices:";
    const char* separator = " ";
    for (std::string_view known : known_voices()) {
      message.append(separator).append(known);
      separator = ", ";
    }
    return message;
  }
  if (input.speed && !is_usable_speed(*input.speed)) {
    return "Speed must be between " + float_text(kMinSpeed) + " and " + float_text(kMaxSpeed) +
           ", got " + float_text(*input.speed);
  }
  return std::nullopt;
}

asio::awaitable<ApiResponse> generate(const ApiState& state, ApiRequest& request) {
  if (!request.content_type || !is_json_content_type(*request.content_type)) {
    co_return refusal(415, "Expected request with `Content-Type: application/json`");
  }
  BodyResult body = co_await request.read_body();
  if (!body) {
    const unsigned code = body.error().too_large ? 413 : 400;
    co_return refusal(code, "Failed to buffer the request body: " + body.error().text);
  }
  GenerateParse parsed = parse_generate_request(*body);
  if (parsed.rejection) {
    if (parsed.rejection->kind == BodyRejection::Kind::Syntax) {
      co_return refusal(400,
                        "Failed to parse the request body as JSON: " + parsed.rejection->detail);
    }
    co_return refusal(422, "Failed to deserialize the JSON body into the target type: " +
                               parsed.rejection->detail);
  }

  GenerateRequest& input = *parsed.request;
  const App& app = state.app;
  if (!input.text || is_blank_text(*input.text)) {
    api_log(app, LogLevel::Warning, "TTS generation failed: No text provided");
    co_return error_response(400, "Text is required");
  }
  api_log(app, LogLevel::Info, "TTS generation requested",
          "text: \"" + text_preview(*input.text) + "\", voice: " + optional_text(input.voice) +
              ", speed: " + optional_float(input.speed));

  if (auto refused = check_voice_and_speed(input)) {
    api_log(app, LogLevel::Warning, "TTS generation failed: " + *refused);
    co_return error_response(422, *refused);
  }

  TtsRequest tts = TtsRequest::with_defaults(std::move(*input.text), input.voice, input.speed, app);
  tts.pronunciations = input.pronunciations.value_or(true);
  const std::string voice = tts.voice;
  const float speed = tts.speed;
  GenerationOptions options{GenerationLane::Api, request.cancel};
  auto audio = co_await generate_audio(app, std::move(tts), std::move(options));
  if (!audio && audio.error() == kGenerationQueueFull) {
    api_log(app, LogLevel::Warning, "TTS generation refused: " + audio.error());
    ApiResponse busy = error_response(503, audio.error() + ", try again later");
    busy.add_header("retry-after", kRetryAfterSeconds);
    co_return busy;
  }
  if (!audio && audio.error() == kGenerationCancelled) {
    api_log(app, LogLevel::Warning, "TTS generation cancelled: the client closed the connection");
    co_return empty_response(kClientClosedRequest);
  }
  if (!audio) {
    api_log(app, LogLevel::Error, "TTS generation failed: " + audio.error());
    co_return error_response(500, "Failed to generate audio: " + audio.error());
  }
  api_log(app, LogLevel::Info,
          "TTS generation successful: " + std::to_string(audio->size()) + " bytes, voice=" + voice +
              ", speed=" + float_text(speed));
  ApiResponse response;
  response.add_header("content-type", "audio/wav");
  response.add_header("content-disposition", "attachment; filename=\"speech.wav\"");
  response.held_body = std::move(*audio);
  co_return response;
}

asio::awaitable<ApiResponse> route(const ApiState& state, ApiRequest& request,
                                   std::string_view path) {
  const bool get_or_head = request.method == "GET" || request.method == "HEAD";
  if (path == "/")
    co_return get_or_head ? prepared_json(state.health_body) : method_not_allowed("GET,HEAD");
  if (path == "/status")
    co_return get_or_head ? status_response(state) : method_not_allowed("GET,HEAD");
  if (path == "/generate") {
    if (request.method != "POST") co_return method_not_allowed("POST");
    co_return co_await generate(state, request);
  }
  if (path == kPronunciationsPath) co_return co_await route_pronunciations(state, request);
  if (is_openai_path(path)) co_return co_await route_openai(state, request, path);
  co_return empty_response(404);
}

// The refusal of a request that lacks the API key, when one is set. The key
// is read per request, so a new or cleared key counts from the next request,
// also when another process on the same data directory changed it.
std::optional<ApiResponse> key_refusal(const ApiState& state, const ApiRequest& request,
                                       std::string_view path) {
  if (!needs_api_key(request.method, path)) return std::nullopt;
  const std::optional<std::string> key = current_api_key(state.app);
  if (!key) return std::nullopt;
  const KeyCheck check = check_api_key(request.authorization, *key);
  if (check == KeyCheck::Accepted) return std::nullopt;

  std::string message;
  const char* reason = "";
  switch (check) {
    case KeyCheck::Missing:
      message = "An API key is required: send it as `Authorization: Bearer <key>`";
      reason = "no API key given";
      break;
    case KeyCheck::NotBearer:
      message = "Send the API key as `Authorization: Bearer <key>`";
      reason = "not a Bearer token";
      break;
    default:
      message = "Incorrect API key provided";
      reason = "wrong API key";
      break;
  }
  // Never the token itself: a wrong one may be another service's secret.
  api_log(state.app, LogLevel::Warning, std::string("Request refused: ") + reason);
  ApiResponse refused = is_openai_path(path)
                            ? openai_error_response({.status = 401,
                                                     .message = message,
                                                     .type = "authentication_error",
                                                     .code = "invalid_api_key"})
                            : error_response(401, message);
  refused.add_header("www-authenticate", "Bearer");
  return refused;
}

// Every request except OPTIONS: one entry when it arrives, one with its status.
asio::awaitable<ApiResponse> log_request(const ApiState& state, ApiRequest& request) {
  const std::string_view path = target_path(request.target);
  RequestLog completion{state.app, {}};
  completion.label.reserve(request.method.size() + 1 + path.size());
  completion.label.append(request.method).append(" ").append(path);
  api_log(state.app, LogLevel::Info, completion.label, "Request received");

  std::optional<ApiResponse> refused = key_refusal(state, request, path);
  ApiResponse response;
  if (refused)
    response = std::move(*refused);
  else
    response = co_await route(state, request, path);

  // A streamed answer is complete when its last piece is out (HEAD sends none).
  if (response.body_stream && request.method != "HEAD") {
    response.body_stream = log_when_finished(std::move(completion), response.status, request.cancel,
                                             std::move(response.body_stream));
  } else {
    completion.completed(response.status);
  }
  co_return response;
}

void add_cors_headers(ApiResponse& response) {
  response.add_header("access-control-allow-origin", "*");
  response.add_header("vary",
                      "origin, access-control-request-method, access-control-request-headers");
}

}  // namespace

void ApiResponse::set_body(std::string_view text) {
  held_body = SharedBytes::copy_of(text);
  shared_body = {};
}

ApiState::ApiState(App app, std::optional<std::string> init_error)
    : app(std::move(app)),
      init_error(std::move(init_error)),
      allowed_hosts(load_allowed_hosts(this->app)) {
  // A server starts serving only once its warm-up has an outcome: success
  // leaves no error and a prepared environment in the cell.
  const bool ready = !this->init_error && tts_ready();
  health_body = health_json(ready);
  status_body = status_json(ready, this->init_error);
}

std::string_view target_path(std::string_view target) {
  // An absolute-form target ("http://host/path") names the path after its authority.
  if (auto scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
    const auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return target.substr(0, target.find('?'));
}

asio::awaitable<ApiResponse> serve_api(std::shared_ptr<const ApiState> state, ApiRequest request) {
  // Addressed to a name that is not this machine's: a page that rebound its
  // own name to this address. Not served and not logged as a request.
  if (request.host && !state->allowed_hosts.allows(*request.host)) {
    api_log(state->app, LogLevel::Warning, "Request refused: host name not allowed",
            "Host: " + lossy_utf8(request.host->substr(0, 256)));
    co_return refusal(421, "Host name not allowed");
  }
  // Cross-origin preflights are answered here and never reach the log.
  if (request.method == "OPTIONS") {
    ApiResponse response = empty_response(200);
    add_cors_headers(response);
    response.add_header("access-control-allow-methods", "*");
    response.add_header("access-control-allow-headers", "*");
    co_return response;
  }
  ApiResponse response = co_await log_request(*state, request);
  add_cors_headers(response);
  co_return response;
}

}  // namespace ostrel
