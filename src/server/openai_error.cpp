/*
 * Renders an OpenAiError as an HTTP response with a compact JSON body, where a missing param or
 * code becomes JSON null rather than an absent key, and decides which paths take that shape.
 */
#include "server/openai_error.h"

#include <nlohmann/json.hpp>

#include "support/json_text.h"

namespace ostrel {

HttpResponse openai_error_response(const OpenAiError& error) {
  using nlohmann::ordered_json;
  const auto optional = [](const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json();
  };
  ordered_json body{{"error",
                     {{"message", error.message},
                      {"type", error.type},
                      {"param", optional(error.param)},
                      {"code", optional(error.code)}}}};
  HttpResponse response;
  response.status = error.status;
  response.add_header("content-type", "application/json");
  if (!error.retry_helps) response.add_header("x-should-retry", "false");
  response.set_body(compact_json(body));
  return response;
}

// Matches "/v1" and anything under "/v1/", but not "/v1beta".
bool is_openai_path(std::string_view path) { return path == "/v1" || path.starts_with("/v1/"); }

}  // namespace ostrel
