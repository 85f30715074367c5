/*
 * Turns the raw body of a generate request into a GenerateRequest or a rejection, and checks the
 * request's content type. The body is parsed once, with a callback that records the first repeated
 * known key at the top level. A parse exception becomes a Syntax rejection. Duplicates, wrong
 * field types, a wrong array length or another top-level type become Shape rejections. The object
 * and array forms share the same per-field readers, so both report type errors in the same words.
 */
#include "server/generate_request.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "support/json_text.h"
#include "support/numbers.h"
#include "support/utf8.h"

namespace ostrel {

namespace {

using nlohmann::json;

constexpr std::size_t kPreviewBytes = 50;

// Reads one optional field; an error text when its type is wrong.
std::optional<std::string> read_text(const json& value, std::optional<std::string>& out) {
  // A null field counts as absent: out keeps its value and no error is returned.
  if (value.is_null()) return std::nullopt;
  if (!value.is_string())
    return "invalid type: " + json_type_description(value) + ", expected a string";
  out = value.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_speed(const json& value, std::optional<float>& out) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_number()) return "invalid type: " + json_type_description(value) + ", expected f32";
  // Every JSON number, integer or not, is read as a double before narrow_to_float.
  out = narrow_to_float(value.get<double>());
  return std::nullopt;
}

std::optional<std::string> read_flag(const json& value, std::optional<bool>& out) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_boolean())
    return "invalid type: " + json_type_description(value) + ", expected a boolean";
  out = value.get<bool>();
  return std::nullopt;
}

GenerateParse shape_error(std::string detail) {
  return {std::nullopt, BodyRejection{BodyRejection::Kind::Shape, std::move(detail)}};
}

GenerateParse from_object(const json& object) {
  GenerateRequest request;
  // Unknown keys are passed over. The first field with a wrong type ends the parse, with its key
  // put before the message, as in "speed: invalid type: ...".
  for (const auto& [key, value] : object.items()) {
    std::optional<std::string> error;
    if (key == "text")
      error = read_text(value, request.text);
    else if (key == "voice")
      error = read_text(value, request.voice);
    else if (key == "speed")
      error = read_speed(value, request.speed);
    else if (key == "pronunciations")
      error = read_flag(value, request.pronunciations);
    if (error) return shape_error(key + ": " + *error);
  }
  return {request, std::nullopt};
}

GenerateParse from_array(const json& array) {
  if (array.size() != 3) {
    return shape_error("invalid length " + std::to_string(array.size()) +
                       ", expected an array of 3 values (text, voice, speed)");
  }
  GenerateRequest request;
  // Fields are read in order, and the first error skips the rest. An element may be null, which
  // leaves that field unset.
  std::optional<std::string> error = read_text(array[0], request.text);
  if (!error) error = read_text(array[1], request.voice);
  if (!error) error = read_speed(array[2], request.speed);
  if (error) return shape_error(*error);
  return {request, std::nullopt};
}

// The parser's own message without its exception prefix ("[json.exception.parse_error.101] ").
// It quotes the bytes it stopped at, which need not be UTF-8.
std::string parser_message(const std::exception& error) {
  std::string_view text = error.what();
  // Only a leading bracketed tag followed by a space is removed; any other text is kept whole.
  if (!text.empty() && text.front() == '[') {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return lossy_utf8(text);
}

}  // namespace

GenerateParse parse_generate_request(std::string_view body) {
  // The field names may each appear once; the last of two would silently win.
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  auto watch_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 holds the top-level object's own keys, so a repeated "text" inside a nested value is
    // not counted. Only the first duplicate is kept.
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if ((key == "text" || key == "voice" || key == "speed" || key == "pronunciations") &&
          !seen.insert(key).second && !duplicate) {
        duplicate = key;
      }
    }
    // Returning true keeps every value, so the callback only watches.
    return true;
  };

  json value;
  try {
    value = json::parse(body, watch_keys);
  } catch (const json::exception& error) {
    return {std::nullopt, BodyRejection{BodyRejection::Kind::Syntax, parser_message(error)}};
  }
  if (value.is_object()) {
    // A duplicate refuses the object before any field's type is checked.
    if (duplicate) return shape_error("duplicate field `" + *duplicate + "`");
    return from_object(value);
  }
  if (value.is_array()) return from_array(value);
  return shape_error("invalid type: " + json_type_description(value) +
                     ", expected an object or an array of 3 values");
}

bool is_json_content_type(std::string_view content_type) {
  // Parameters after ';' are dropped and the type is compared in lower case, so "Application/JSON;
  // charset=utf-8" passes.
  std::string_view essence = content_type.substr(0, content_type.find(';'));
  auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!essence.empty() && is_space(essence.front())) essence.remove_prefix(1);
  while (!essence.empty() && is_space(essence.back())) essence.remove_suffix(1);

  std::string lower(essence);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto slash = lower.find('/');
  if (slash == std::string::npos || lower.substr(0, slash) != "application") return false;
  const std::string subtype = lower.substr(slash + 1);
  if (subtype.empty() || subtype.find_first_of(" \t/") != std::string::npos) return false;
  // The size check refuses a bare "+json". "application/vnd.api+json" passes; "application/jsonx"
  // does not.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

bool is_blank_text(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

std::string text_preview(std::string_view text) {
  // Text of 50 bytes or fewer is returned as is; longer text is cut by utf8_prefix and marked with
  // "...".
  if (text.size() <= kPreviewBytes) return std::string(text);
  return std::string(utf8_prefix(text, kPreviewBytes)) + "...";
}

}  // namespace ostrel
