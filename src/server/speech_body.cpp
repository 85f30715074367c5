#include "server/speech_body.h"

#include "server/api_log.h"
#include "support/base64.h"
#include "support/text_format.h"
#include "tts/generation.h"

namespace ostrel {

namespace {

namespace asio = boost::asio;

class SpeechBody {
 public:
  explicit SpeechBody(SpeechBodyParts parts) : parts_(std::move(parts)) {}
  SpeechBody(const SpeechBody&) = delete;
  SpeechBody& operator=(const SpeechBody&) = delete;

  // A body dropped before its end: the session stopped asking because the
  // client went away. The speech stream, released with it, stops speaking.
  ~SpeechBody() {
    if (state_ == State::Speaking) {
      try {
        (void)cancelled();
      } catch (...) {
      }
    }
  }

  asio::awaitable<BodyPiece> next() {
    if (!parts_.first_piece.empty()) co_return framed(std::exchange(parts_.first_piece, {}));
    while (state_ == State::Speaking) {
      if (parts_.stream_over) co_return finished_piece();
      auto waiting = parts_.stream->next();
      auto block = co_await std::move(waiting);
      if (!block && block.error() == kGenerationCancelled) co_return cancelled();
      if (!block) co_return failed("TTS generation failed: " + block.error());
      if (!*block) co_return finished_piece();
      auto encoded = parts_.encoder->encode(**block);
      if (!encoded) co_return failed("TTS encoding failed: " + encoded.error());
      if (!encoded->empty()) co_return framed(std::move(*encoded));
    }
    if (state_ == State::Ending) {
      state_ = State::Done;
      api_log(parts_.app, LogLevel::Info,
              "TTS generation successful: " + std::to_string(bytes_) +
                  " bytes, voice=" + parts_.voice + ", speed=" + float_text(parts_.speed));
    }
    co_return std::optional<std::string>();
  }

 private:
  enum class State { Speaking, Ending, Done, Failed };

  std::optional<std::string> framed(std::string encoded) {
    bytes_ += encoded.size();
    if (!parts_.sse) return encoded;
    return sse_audio_delta(encoded);
  }

  BodyPiece finished_piece() {
    state_ = State::Ending;
    auto tail = parts_.encoder->finish();
    if (!tail) return failed("TTS encoding failed: " + tail.error());
    bytes_ += tail->size();
    if (!parts_.sse) return std::move(*tail);
    std::string events = tail->empty() ? std::string() : sse_audio_delta(*tail);
    events += sse_audio_done();
    return events;
  }

  // The client left while a segment was being spoken.
  BodyPiece cancelled() {
    state_ = State::Failed;
    api_log(parts_.app, LogLevel::Warning,
            "TTS generation cancelled: the client closed the connection",
            std::to_string(bytes_) + " bytes sent");
    return std::unexpected(std::string(kGenerationCancelled));
  }

  BodyPiece failed(std::string message) {
    state_ = State::Failed;
    api_log(parts_.app, LogLevel::Error, message, std::to_string(bytes_) + " bytes sent");
    return std::unexpected(std::move(message));
  }

  SpeechBodyParts parts_;
  State state_ = State::Speaking;
  std::size_t bytes_ = 0;
};

}  // namespace

BodyStream speech_body(SpeechBodyParts parts) {
  auto body = std::make_shared<SpeechBody>(std::move(parts));
  return [body]() -> asio::awaitable<BodyPiece> {
    // The frame holds the body too, so it outlives a caller that lets go of
    // this function while a piece is on its way.
    const std::shared_ptr<SpeechBody> held = body;
    auto producing = held->next();
    co_return co_await std::move(producing);
  };
}

std::string sse_audio_delta(std::string_view encoded) {
  std::string event = R"(data: {"type":"speech.audio.delta","audio":")";
  event += base64_encode(encoded);
  event += "\"}\n\n";
  return event;
}

std::string_view sse_audio_done() {
  // Kokoro counts no tokens; the usage object is there for parsers that expect it.
  return "data: "
         R"({"type":"speech.audio.done","usage":{"input_tokens":0,"output_tokens":0,"total_tokens":0}})"
         "\n\n";
}

}  // namespace ostrel
