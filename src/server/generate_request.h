// The body of POST "/generate": an object with optional "text", "voice",
// "speed" and "pronunciations" (false: without the pronunciation
// dictionary), or an array of exactly text, voice and speed in that order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct GenerateRequest {
  std::optional<std::string> text;
  std::optional<std::string> voice;
  std::optional<float> speed;
  std::optional<bool> pronunciations;
};

// Why a body was refused: not JSON at all (400), or JSON of the wrong shape (422).
struct BodyRejection {
  enum class Kind { Syntax, Shape } kind;
  std::string detail;
};

struct GenerateParse {
  std::optional<GenerateRequest> request;
  std::optional<BodyRejection> rejection;
};

GenerateParse parse_generate_request(std::string_view body);

// True for "application/json" and application types with a "+json" suffix,
// parameters allowed.
bool is_json_content_type(std::string_view content_type);

// True when the text is empty or only Unicode white space.
bool is_blank_text(std::string_view text);

// At most 50 bytes of the text, cut at a character boundary, "..." when cut.
std::string text_preview(std::string_view text);

}  // namespace ostrel
