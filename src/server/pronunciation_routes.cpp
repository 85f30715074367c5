/*
 * Serves the pronunciation dictionary over HTTP. route_pronunciations answers GET and HEAD with
 * the current dictionary as JSON, sends PUT to put_pronunciations, and answers any other method
 * with method_not_allowed listing GET, HEAD and PUT. A PUT goes through the content type, the body
 * read, a size- and depth-bounded JSON parse, entry validation and the save in that order. Each
 * failure returns before the later steps, so a refused entry saves nothing.
 */
#include "server/pronunciation_routes.h"

#include "core/logger.h"
#include "pronunciation/dictionary_file.h"
#include "pronunciation/dictionary_store.h"
#include "server/api_log.h"
#include "server/generate_request.h"
#include "server/json_response.h"
#include "support/json_limits.h"

namespace ostrel {

namespace {

namespace asio = boost::asio;

asio::awaitable<ApiResponse> put_pronunciations(const ApiState& state, ApiRequest& request) {
  if (!request.content_type || !is_json_content_type(*request.content_type))
    co_return refusal(415, "Expected request with `Content-Type: application/json`");
  BodyResult body = co_await request.read_body();
  if (!body) {
    // A body over the limit is 413; any other read failure is 400.
    const unsigned code = body.error().too_large ? 413 : 400;
    co_return refusal(code, "Failed to buffer the request body: " + body.error().text);
  }
  // {"entries":[{...}]}: an entry's fields are scalars.
  auto document = parse_json_within(*body, {.max_bytes = kMaxBodyBytes, .max_depth = 3});
  if (!document)
    co_return error_response(400, "Failed to parse the request body: " + document.error());
  auto entries = entries_of_document(*document);
  if (!entries) {
    api_log(state.app, LogLevel::Warning, "Pronunciation dictionary refused: " + entries.error());
    co_return error_response(400, entries.error());
  }
  // The entries are moved into the store, and the logged count is taken from the saved dictionary.
  auto saved = save_pronunciations(state.app, std::move(*entries));
  if (!saved) {
    api_log(state.app, LogLevel::Error, saved.error());
    co_return error_response(500, saved.error());
  }
  api_log(
      state.app, LogLevel::Info,
      "Pronunciation dictionary saved: " + std::to_string((*saved)->entries().size()) + " entries");
  // The answer is rebuilt from the stored state, exactly as GET answers, rather than echoing the
  // request.
  co_return json_response(200, pronunciations_json(pronunciations_with_report(state.app)));
}

}  // namespace

asio::awaitable<ApiResponse> route_pronunciations(const ApiState& state, ApiRequest& request) {
  if (request.method == "GET" || request.method == "HEAD")
    co_return json_response(200, pronunciations_json(pronunciations_with_report(state.app)));
  if (request.method == "PUT") co_return co_await put_pronunciations(state, request);
  co_return method_not_allowed("GET,HEAD,PUT");
}

}  // namespace ostrel
