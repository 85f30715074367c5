/*
 * Turns the JSON body of a speech request into a SpeechRequest, or into the first OpenAiError it
 * meets. The body is parsed within size and nesting limits and must be an object; the model is
 * checked first, then each reader fills its own field in turn, stopping at the first error, which
 * names that field in `param`. Absent and null fields count the same, so optional fields keep the
 * SpeechRequest defaults.
 */
#include "server/openai_speech_request.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "server/api.h"
#include "server/generate_request.h"
#include "server/openai_voices.h"
#include "support/json_limits.h"
#include "support/json_text.h"
#include "support/text_format.h"
#include "tts/voices.h"

namespace ostrel {

namespace {

using nlohmann::json;

// Clients merge their own parameters into the body; they nest, but never deep.
constexpr JsonLimits kBodyLimits{kMaxBodyBytes, 32};

// Each validation error here keeps the OpenAiError defaults: status 400, type
// invalid_request_error, and no retry.
OpenAiError invalid(std::string message, std::string_view param) {
  OpenAiError error;
  error.message = std::move(message);
  error.param = std::string(param);
  return error;
}

// Yields e.g. "Invalid type for 'speed': expected a number, got " followed by the description of
// the value's JSON type.
OpenAiError wrong_type(std::string_view param, std::string_view expected, const json& value) {
  return invalid("Invalid type for '" + std::string(param) + "': expected " +
                     std::string(expected) + ", got " + json_type_description(value) + ".",
                 param);
}

// The field's value, or none when it is absent or null.
const json* field(const json& object, std::string_view name) {
  const auto found = object.find(name);
  // A JSON null counts as absent, so {"speed": null} keeps the default speed.
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::string joined(std::span<const std::string_view> names) {
  std::string text;
  for (std::string_view name : names) {
    // The separator goes only between names: {"a","b"} gives "a, b", and an empty list gives an
    // empty string.
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

std::optional<OpenAiError> read_model(const json& body) {
  const json* model = field(body, "model");
  // The model is optional; when given it must equal one of kSpeechModels exactly.
  if (model == nullptr) return std::nullopt;
  if (!model->is_string()) return wrong_type("model", "a string", *model);
  const auto& name = model->get_ref<const std::string&>();
  if (std::find(kSpeechModels.begin(), kSpeechModels.end(), name) != kSpeechModels.end())
    return std::nullopt;
  return invalid("Unknown model " + quoted_text(text_preview(name)) +
                     ". This server's models are " + joined(kSpeechModels) + ".",
                 "model");
}

std::optional<OpenAiError> read_input(const json& body, SpeechRequest& request) {
  const json* input = field(body, "input");
  if (input == nullptr) return invalid("Missing required parameter: 'input'.", "input");
  if (!input->is_string()) return wrong_type("input", "a string", *input);
  request.input = input->get<std::string>();
  // Presence and type are not enough: text that is_blank_text accepts as blank is refused too.
  if (is_blank_text(request.input)) return invalid("The input has no text to speak.", "input");
  return std::nullopt;
}

std::optional<OpenAiError> read_voice(const json& body, SpeechRequest& request) {
  const json* voice = field(body, "voice");
  if (voice == nullptr) return invalid("Missing required parameter: 'voice'.", "voice");
  if (!voice->is_string()) return wrong_type("voice", "a string", *voice);
  // Name resolution is left to resolve_speech_voice, and its error text becomes the message.
  auto resolved = resolve_speech_voice(voice->get_ref<const std::string&>());
  if (!resolved) return invalid(resolved.error(), "voice");
  request.voice = std::move(*resolved);
  return std::nullopt;
}

std::optional<OpenAiError> read_speed(const json& body, SpeechRequest& request) {
  const json* speed = field(body, "speed");
  if (speed == nullptr) return std::nullopt;
  if (!speed->is_number()) return wrong_type("speed", "a number", *speed);
  // Judged before narrowing, so that 4.0000001 is not rounded into range.
  const double value = speed->get<double>();
  // The negated test refuses anything not inside both bounds, including NaN, which fails every
  // comparison.
  if (!(value >= kMinSpeed && value <= kMaxSpeed)) {
    return invalid("Speed must be between " + float_text(kMinSpeed) + " and " +
                       float_text(kMaxSpeed) + ", got " + speed->dump() + ".",
                   "speed");
  }
  request.speed = static_cast<float>(value);
  return std::nullopt;
}

std::optional<OpenAiError> read_format(const json& body, SpeechRequest& request) {
  const json* format = field(body, "response_format");
  if (format == nullptr) return std::nullopt;
  if (!format->is_string()) return wrong_type("response_format", "a string", *format);
  const auto& name = format->get_ref<const std::string&>();
  // audio_format_named decides which names are accepted; the list in the message is fixed text.
  if (auto named = audio_format_named(name)) {
    request.format = *named;
    return std::nullopt;
  }
  return invalid("Unsupported response_format " + quoted_text(text_preview(name)) +
                     ". Use one of mp3, opus, aac, flac, wav, pcm.",
                 "response_format");
}

std::optional<OpenAiError> read_stream_format(const json& body, SpeechRequest& request) {
  const json* stream = field(body, "stream_format");
  if (stream == nullptr) return std::nullopt;
  if (!stream->is_string()) return wrong_type("stream_format", "a string", *stream);
  const auto& name = stream->get_ref<const std::string&>();
  // Only exactly "sse" or "audio" is accepted, and "audio" sets sse to false explicitly.
  if (name == "sse" || name == "audio") {
    request.sse = name == "sse";
    return std::nullopt;
  }
  return invalid(
      "Unsupported stream_format " + quoted_text(text_preview(name)) + ". Use sse or audio.",
      "stream_format");
}

// Ostrel's own field: false speaks the input without the pronunciation dictionary.
std::optional<OpenAiError> read_pronunciations(const json& body, SpeechRequest& request) {
  const json* flag = field(body, "pronunciations");
  if (flag == nullptr) return std::nullopt;
  if (!flag->is_boolean()) return wrong_type("pronunciations", "a boolean", *flag);
  request.pronunciations = flag->get<bool>();
  return std::nullopt;
}

// "realtime" from a client that plays the audio as it arrives (sd_ostrel):
// the server then speaks ahead only as far as playback needs.
std::optional<OpenAiError> read_stream_pace(const json& body, SpeechRequest& request) {
  const json* pace = field(body, "stream_pace");
  if (pace == nullptr) return std::nullopt;
  if (!pace->is_string()) return wrong_type("stream_pace", "a string", *pace);
  const auto& name = pace->get_ref<const std::string&>();
  // Only exactly "realtime" or "ahead" is accepted, and "ahead" sets realtime to false explicitly.
  if (name == "realtime" || name == "ahead") {
    request.realtime = name == "realtime";
    return std::nullopt;
  }
  return invalid(
      "Unsupported stream_pace " + quoted_text(text_preview(name)) + ". Use realtime or ahead.",
      "stream_pace");
}

}  // namespace

std::expected<SpeechRequest, OpenAiError> parse_speech_request(std::string_view body) {
  // Any parse failure, whether a limit or the syntax, becomes a 400 carrying the parser's text.
  auto parsed = parse_json_within(body, kBodyLimits);
  if (!parsed) {
    OpenAiError error;
    error.message = "We could not parse the JSON body of your request: " + parsed.error() + ".";
    return std::unexpected(std::move(error));
  }
  if (!parsed->is_object()) {
    OpenAiError error;
    error.message =
        "The request body must be a JSON object, got " + json_type_description(*parsed) + ".";
    return std::unexpected(std::move(error));
  }
  // "instructions" steers models that take them; Kokoro does not, so it is
  // accepted and left unused.
  if (auto error = read_model(*parsed)) return std::unexpected(std::move(*error));
  SpeechRequest request;
  // The order decides which error a body with several faults gets: a body missing both input and
  // voice is told only about input.
  for (const auto& step : {read_input, read_voice, read_speed, read_format, read_stream_format,
                           read_pronunciations, read_stream_pace}) {
    if (auto error = step(*parsed, request)) return std::unexpected(std::move(*error));
  }
  return request;
}

}  // namespace ostrel
