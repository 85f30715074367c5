#include "server/json_response.h"

#include "support/json_text.h"

namespace ostrel {

namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kJson = "application/json";

}  // namespace

HttpResponse json_response(unsigned status, const nlohmann::ordered_json& value) {
  HttpResponse response;
  response.status = status;
  response.add_header("content-type", kJson);
  response.set_body(compact_json(value));
  return response;
}

HttpResponse error_response(unsigned status, const std::string& message) {
  return json_response(status, nlohmann::ordered_json{{"error", message}});
}

HttpResponse refusal(unsigned status, std::string_view text) {
  HttpResponse response;
  response.status = status;
  response.add_header("content-type", kPlainText);
  response.set_body(text);
  return response;
}

HttpResponse empty_response(unsigned status) {
  HttpResponse response;
  response.status = status;
  return response;
}

HttpResponse method_not_allowed(const char* allow) {
  HttpResponse response = empty_response(405);
  response.add_header("allow", allow);
  return response;
}

}  // namespace ostrel
