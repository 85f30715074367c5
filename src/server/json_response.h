// The answers of Ostrel's own routes (not the OpenAI dialect): JSON bodies,
// {"error": text} for failures, plain-text refusals of a body, 405s.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/api.h"

namespace ostrel {

ApiResponse json_response(unsigned status, const nlohmann::ordered_json& value);
ApiResponse error_response(unsigned status, const std::string& message);
// A refusal of the body before the handler runs, as plain text.
ApiResponse refusal(unsigned status, std::string_view text);
ApiResponse empty_response(unsigned status);
// 405 with the methods the path takes ("GET,HEAD").
ApiResponse method_not_allowed(const char* allow);

}  // namespace ostrel
