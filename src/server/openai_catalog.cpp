/*
 * Builds the JSON bodies of the OpenAI-style model and voice listings, each held in a
 * function-local static that is filled on the first call and returned as a view afterwards. Models
 * come from kSpeechModels; the voice list has each Kokoro voice under its own id, then each OpenAI
 * name labelled with its display name and Kokoro voice, carrying that voice's traits.
 */
#include "server/openai_catalog.h"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "server/openai_speech_request.h"
#include "server/openai_voices.h"
#include "support/json_text.h"
#include "tts/voices.h"

namespace ostrel {

namespace {

using nlohmann::ordered_json;

// A fixed date (2025-01-01): the models never change while Ostrel runs.
constexpr long kModelsCreated = 1735689600;

ordered_json model_object(std::string_view id) {
  return {{"id", id}, {"object", "model"}, {"created", kModelsCreated}, {"owned_by", "ostrel"}};
}

// "af_bella" -> "Bella".
std::string display_name(std::string_view voice) {
  // Everything after the first '_'; a name without one is kept whole, since npos + 1 wraps to 0,
  // so "bella" also gives "Bella".
  std::string name(voice.substr(voice.find('_') + 1));
  // Only an ASCII lowercase first letter is capitalized; 32 is the distance from 'a' to 'A'.
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
  return name;
}

// The traits are looked up by the Kokoro voice, while id and name may be OpenAI's.
ordered_json voice_object(std::string_view id, std::string name, std::string_view kokoro) {
  const VoiceTraits traits = voice_traits(kokoro);
  return {{"id", id},
          {"name", std::move(name)},
          {"language", traits.language},
          {"gender", traits.gender}};
}

}  // namespace

std::string_view openai_models_body() {
  static const std::string body = [] {
    ordered_json data = ordered_json::array();
    for (std::string_view id : kSpeechModels) data.push_back(model_object(id));
    return compact_json(ordered_json{{"object", "list"}, {"data", std::move(data)}});
  }();
  return body;
}

std::optional<std::string_view> openai_model_body(std::string_view id) {
  // One body per model in kSpeechModels order, so a match at index i returns bodies[i]; the views
  // stay valid because the array is static.
  static const std::array<std::string, kSpeechModels.size()> bodies = [] {
    std::array<std::string, kSpeechModels.size()> all;
    for (std::size_t i = 0; i < kSpeechModels.size(); ++i)
      all[i] = compact_json(model_object(kSpeechModels[i]));
    return all;
  }();
  for (std::size_t i = 0; i < kSpeechModels.size(); ++i) {
    if (kSpeechModels[i] == id) return bodies[i];
  }
  return std::nullopt;
}

std::string_view openai_audio_models_body() {
  static const std::string body = [] {
    ordered_json models = ordered_json::array();
    for (std::string_view id : kSpeechModels) models.push_back({{"id", id}});
    return compact_json(ordered_json{{"models", std::move(models)}});
  }();
  return body;
}

std::string_view openai_voices_body() {
  static const std::string body = [] {
    ordered_json voices = ordered_json::array();
    for (std::string_view id : known_voices())
      voices.push_back(voice_object(id, display_name(id), id));
    for (const auto& name : openai_voice_names()) {
      voices.push_back(voice_object(
          name.openai, display_name(name.openai) + " (" + std::string(name.kokoro) + ")",
          name.kokoro));
    }
    return compact_json(ordered_json{{"voices", std::move(voices)}});
  }();
  return body;
}

}  // namespace ostrel
