// The body of POST /v1/audio/speech: {model, input, voice, response_format?,
// speed?, instructions?, stream_format?, pronunciations?}. Fields other clients merge in are
// ignored; a field given as null counts as absent.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "audio/audio_encoder.h"
#include "server/openai_error.h"

namespace ostrel {

// The model names a request may give; all of them mean Kokoro.
inline constexpr std::array<std::string_view, 4> kSpeechModels = {"kokoro", "tts-1", "tts-1-hd",
                                                                  "gpt-4o-mini-tts"};

struct SpeechRequest {
  std::string input;
  // A Kokoro voice or a blend in canonical form.
  std::string voice;
  float speed = 1.0f;
  AudioFormat format = AudioFormat::Mp3;
  // Server-sent events with base64 audio rather than the raw audio body.
  bool sse = false;
  // "pronunciations": false speaks the input without the dictionary.
  bool pronunciations = true;
  // The client plays the audio as it arrives: speak ahead only as playback needs.
  bool realtime = false;
};

// Every refusal is a 400 naming the field at fault, as OpenAI's own API answers.
std::expected<SpeechRequest, OpenAiError> parse_speech_request(std::string_view body);

}  // namespace ostrel
