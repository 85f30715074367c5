// Speech produced segment by segment: the text is split into short pieces
// (paragraphs, sentences, clauses, and never more than the model takes at
// once), each spoken in turn on the Python worker, so the first samples are
// ready after the first piece rather than after the whole text.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "core/app.h"
#include "support/result.h"
#include "tts/generation.h"
#include "tts/speech_cache.h"

namespace ostrel {

class SpeechStream {
 public:
  virtual ~SpeechStream() = default;
  // The next block of samples (one or more per segment); none once the whole
  // text is spoken; an error when speaking failed, after which the stream is
  // over. A segment not yet begun is skipped once the request's cancel flag is
  // raised; the call then answers kGenerationCancelled.
  virtual boost::asio::awaitable<Result<std::optional<PcmBlock>>> next() = 0;
};

// Starts speaking `request.text`. The request's voice may be a blend
// ("af_bella+af_sky", "af_bella(2)+af_sky(1)"), already checked by the caller.
// Fails at once when the engine is not initialised or the lane is full
// (kGenerationQueueFull), so a caller can still answer with a status.
boost::asio::awaitable<Result<std::unique_ptr<SpeechStream>>> stream_speech(
    App app, TtsRequest request, GenerationOptions options);

}  // namespace ostrel
