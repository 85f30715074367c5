/*
 * Dispatches /v1 requests by path, then by method: speech goes to its handler, the listings to
 * their cached bodies, and any other path to an OpenAI-shaped 404. A listed path with the wrong
 * method gets a 405 with an allow header before any body is looked up.
 */
#include "server/openai_routes.h"

#include <string>

#include "server/openai_catalog.h"
#include "server/openai_error.h"
#include "server/openai_speech.h"
#include "support/utf8.h"

namespace ostrel {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kModelsPrefix = "/v1/models/";

// Leaves the status at its default and points shared_body at the catalog's static text.
HttpResponse listing(std::string_view body) {
  HttpResponse response;
  response.add_header("content-type", "application/json");
  response.shared_body = body;
  return response;
}

// Paths and methods come from the client: shown cut and as valid UTF-8.
std::string shown(std::string_view text) { return lossy_utf8(text.substr(0, 200)); }

HttpResponse not_found(std::string message, std::optional<std::string> code) {
  OpenAiError error;
  error.status = 404;
  error.message = std::move(message);
  error.code = std::move(code);
  return openai_error_response(error);
}

HttpResponse wrong_method(const HttpRequest& request, std::string_view path, const char* allow) {
  OpenAiError error;
  error.status = 405;
  error.message = "Method " + shown(request.method) + " is not allowed on " + shown(path) +
                  "; use " + allow + ".";
  HttpResponse response = openai_error_response(error);
  response.add_header("allow", allow);
  return response;
}

}  // namespace

asio::awaitable<HttpResponse> route_openai(const ApiState& state, HttpRequest& request,
                                           std::string_view path) {
  // HEAD is accepted wherever GET is, and the listings answer both the same way.
  const bool get_or_head = request.method == "GET" || request.method == "HEAD";
  if (path == "/v1/audio/speech") {
    if (request.method != "POST") co_return wrong_method(request, path, "POST");
    co_return co_await openai_speech(state, request);
  }
  // Any path under /v1/models/ counts as listed, so POST /v1/models/x gets 405 rather than 404,
  // even for an unknown model.
  const bool listed = path == "/v1/models" || path == "/v1/audio/models" ||
                      path == "/v1/audio/voices" || path.starts_with(kModelsPrefix);
  if (listed && !get_or_head) co_return wrong_method(request, path, "GET,HEAD");
  if (path == "/v1/models") co_return listing(openai_models_body());
  if (path == "/v1/audio/models") co_return listing(openai_audio_models_body());
  if (path == "/v1/audio/voices") co_return listing(openai_voices_body());
  if (path.starts_with(kModelsPrefix)) {
    // For "/v1/models/kokoro" the id is "kokoro"; an id with further slashes simply matches no
    // model.
    const std::string_view id = path.substr(kModelsPrefix.size());
    if (auto model = openai_model_body(id)) co_return listing(*model);
    co_return not_found("The model " + shown(id) + " does not exist.", "model_not_found");
  }
  co_return not_found("Unknown request URL: " + shown(request.method) + " " + shown(path) + ".",
                      "unknown_url");
}

}  // namespace ostrel
