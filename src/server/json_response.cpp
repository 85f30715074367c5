/*
 * Builds the ApiResponse values for the server's own routes: JSON bodies with a content-type
 * header, failures wrapped as an {"error": message} object through json_response, plain-text
 * refusals, bodiless replies, and 405 answers that add an allow header to an empty response.
 */
#include "server/json_response.h"

#include "support/json_text.h"

namespace ostrel {

namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kJson = "application/json";

}  // namespace

ApiResponse json_response(unsigned status, const nlohmann::ordered_json& value) {
  ApiResponse response;
  response.status = status;
  response.add_header("content-type", kJson);
  response.set_body(compact_json(value));
  return response;
}

ApiResponse error_response(unsigned status, const std::string& message) {
  // Goes through json_response, so an error gets the same JSON content-type and compact body as a
  // success.
  return json_response(status, nlohmann::ordered_json{{"error", message}});
}

ApiResponse refusal(unsigned status, std::string_view text) {
  ApiResponse response;
  response.status = status;
  response.add_header("content-type", kPlainText);
  response.set_body(text);
  return response;
}

ApiResponse empty_response(unsigned status) {
  ApiResponse response;
  response.status = status;
  return response;
}

ApiResponse method_not_allowed(const char* allow) {
  ApiResponse response = empty_response(405);
  response.add_header("allow", allow);
  return response;
}

}  // namespace ostrel
