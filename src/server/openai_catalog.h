// The lists the OpenAI-style routes answer with, each written once per process:
// the models (/v1/models, /v1/audio/models) and the voices (/v1/audio/voices).
#pragma once

#include <optional>
#include <string_view>

namespace ostrel {

// {"object":"list","data":[{"id","object":"model","created","owned_by"}...]}
std::string_view openai_models_body();
// One entry of that list; none for a name that is not one of the models.
std::optional<std::string_view> openai_model_body(std::string_view id);
// {"models":[{"id":"kokoro"}...]}, which Open WebUI asks for first.
std::string_view openai_audio_models_body();
// {"voices":[{"id","name","language","gender"}...]}: the Kokoro voices, then
// OpenAI's names with the traits of the voice each means.
std::string_view openai_voices_body();

}  // namespace ostrel
