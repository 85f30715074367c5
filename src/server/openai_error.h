// Errors of the OpenAI-style routes (/v1/...), in the shape their clients and
// SDKs parse: {"error": {"message", "type", "param", "code"}}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/api.h"

namespace ostrel {

struct OpenAiError {
  unsigned status = 400;
  std::string message;
  // "invalid_request_error", "authentication_error", "server_error", ...
  std::string_view type = "invalid_request_error";
  // The request field at fault, when one is.
  std::optional<std::string> param;
  std::optional<std::string> code;
  // False when the same request would fail the same way again: the answer
  // then says `x-should-retry: false`, which keeps the SDKs from sending a
  // long synthesis twice more.
  bool retry_helps = false;
};

HttpResponse openai_error_response(const OpenAiError& error);

// True for paths answered in the OpenAI shape.
bool is_openai_path(std::string_view path);

}  // namespace ostrel
