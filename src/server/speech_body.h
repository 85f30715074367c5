// The body of a streamed speech answer: each block of samples is encoded as it
// arrives from the speech stream and handed to the session, raw or as
// server-sent events ({"type":"speech.audio.delta","audio":"<base64>"} and a
// final {"type":"speech.audio.done"}).
#pragma once

#include <memory>
#include <string>

#include "audio/audio_encoder.h"
#include "core/app.h"
#include "server/api.h"
#include "tts/speech_stream.h"

namespace ostrel {

struct SpeechBodyParts {
  App app;
  std::unique_ptr<SpeechStream> stream;
  std::unique_ptr<AudioEncoder> encoder;
  // The container's first bytes, encoded from the first block before the
  // answer's status was chosen.
  std::string first_piece;
  // The stream already said it is over: the text had nothing to speak.
  bool stream_over = false;
  bool sse = false;
  // For the log entry once the whole text is spoken.
  std::string voice;
  float speed = 1.0f;
};

BodyStream speech_body(SpeechBodyParts parts);

// One event of the SSE form carrying these encoded bytes.
std::string sse_audio_delta(std::string_view encoded);
// The last event of the SSE form.
std::string_view sse_audio_done();

}  // namespace ostrel
