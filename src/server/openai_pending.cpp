// TEMPORARY: a weak stand-in until the streaming work is merged.
#include "server/openai_pending.h"

#include "tts/speech_stream.h"

namespace ostrel {

__attribute__((weak)) boost::asio::awaitable<Result<std::unique_ptr<SpeechStream>>> stream_speech(
    App, TtsRequest, GenerationOptions) {
  co_return fail("no streaming in this build yet");
}

}  // namespace ostrel
