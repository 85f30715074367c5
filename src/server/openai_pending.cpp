// TEMPORARY: weak stand-ins until the encoder and streaming work is merged.
#include "server/openai_pending.h"

#include "tts/speech_stream.h"

namespace ostrel {

__attribute__((weak)) Result<std::unique_ptr<AudioEncoder>> make_audio_encoder(AudioFormat) {
  return fail("no encoders in this build yet");
}

__attribute__((weak)) boost::asio::awaitable<Result<std::unique_ptr<SpeechStream>>> stream_speech(
    App, TtsRequest, GenerationOptions) {
  co_return fail("no streaming in this build yet");
}

}  // namespace ostrel
