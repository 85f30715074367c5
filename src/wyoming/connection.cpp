/*
 * Serves one Wyoming connection: bytes read from the peer go into a frame parser, and each
 * complete event is dispatched and answered on the same stream. Session keeps the per-connection
 * state: whether audio-start has gone out, how many samples were sent for timestamps, and the
 * streamed text and voice between synthesize-start and synthesize-stop. Speaking goes through
 * stream_speech, and each block is sent as audio-chunk events. A failed write raises the shared
 * gone flag, which is also the generation's cancel flag. A handler answering false ends the
 * session, and serve_connection raises gone whenever the session ends.
 */
#include "wyoming/connection.h"

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <span>

#include "audio/samples.h"
#include "core/logger.h"
#include "tts/bridge.h"
#include "tts/generation.h"
#include "tts/speech_stream.h"
#include "wyoming/audio_chunks.h"
#include "wyoming/event.h"
#include "wyoming/frame_parser.h"
#include "wyoming/streamed_text.h"
#include "wyoming/voice_catalogue.h"

namespace ostrel::wyoming {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Bytes taken per read, both in the event loop and while draining.
constexpr std::size_t kReadSize = 16 * 1024;
// What a connection ended for a malformed frame still reads of its peer.
constexpr auto kDrainTime = std::chrono::seconds(2);
// Draining stops after this many bytes even if the peer keeps sending.
constexpr std::size_t kMaxDrained = 1024 * 1024;

// Only ASCII space, tab, CR and LF count; an empty text is blank too.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The "text" of an event's data; empty when absent or not a string.
std::string text_of(const nlohmann::json& data) {
  // nlohmann's find answers end() on data that is not an object, so such data also yields empty
  // text.
  const auto found = data.find("text");
  if (found == data.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

const nlohmann::json& voice_of(const nlohmann::json& data) {
  // A static null, so a reference can still be returned when there is no "voice" key.
  static const nlohmann::json none;
  const auto found = data.find("voice");
  return found == data.end() ? none : *found;
}

// The events built outside the coroutines: GCC 12 miscompiles braced JSON
// initialisers inside a coroutine body.
std::string error_event(const std::string& text, const std::string& code) {
  return encode_event("error", {{"text", text}, {"code", code}});
}

// Example: 48000 samples at 24000 per second give 2000 ms; integer division drops fractions of a
// millisecond.
std::string audio_stop_event(std::size_t samples) {
  return encode_event("audio-stop", {{"timestamp", samples * 1000 / kRate}});
}

std::string pong_event(const nlohmann::json& ping) {
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  // The ping's text is echoed whatever its JSON type; with no text, the pong carries an empty
  // object.
  if (const auto text = ping.find("text"); text != ping.end()) data["text"] = *text;
  return encode_event("pong", data);
}

class Session {
 public:
  Session(beast::tcp_stream& stream, App app, std::shared_ptr<CancelFlag> gone,
          ConnectionOptions options, ConnectionActivity& activity)
      : stream_(stream),
        app_(std::move(app)),
        gone_(std::move(gone)),
        options_(options),
        activity_(activity) {}

  asio::awaitable<void> run();

 private:
  // Done when every block went out; Failed when an error event was sent and the connection stays
  // open; Gone when a write failed.
  enum class Spoken { Done, Failed, Gone };

  asio::awaitable<bool> send(std::string bytes);
  asio::awaitable<bool> send_error(std::string text, std::string code);
  asio::awaitable<bool> handle(Event event);
  asio::awaitable<bool> synthesize(const nlohmann::json& data);
  asio::awaitable<bool> stream_start(const nlohmann::json& data);
  asio::awaitable<bool> stream_chunk(const nlohmann::json& data);
  asio::awaitable<bool> stream_stop();
  // Speaks `text`, sending audio-start first if it has not been sent yet.
  // Failures are sent as "error" events.
  asio::awaitable<Spoken> speak(std::string text, std::optional<std::string> voice);
  // Sends an error event: Failed, or Gone when the peer is.
  asio::awaitable<Spoken> speak_failed(std::string text, std::string code);
  asio::awaitable<bool> send_audio(std::span<const float> samples);
  // Before closing on a peer still sending: closing with its bytes unread
  // would reset the connection and lose the error event sent just before.
  asio::awaitable<void> drain();

  beast::tcp_stream& stream_;
  App app_;
  std::shared_ptr<CancelFlag> gone_;
  ConnectionOptions options_;
  ConnectionActivity& activity_;

  // audio-stop is sent only while this is set. Clearing it makes the next speak send a fresh
  // audio-start and reset samples_sent_ to 0.
  bool audio_started_ = false;
  std::size_t samples_sent_ = 0;
  // Streamed input: the voice chosen at its start, the text not yet spoken.
  bool streaming_ = false;
  // Set when synthesize-start named a bad voice: its chunks and stop then speak nothing, but stop
  // still answers.
  bool stream_voice_failed_ = false;
  std::optional<std::string> stream_voice_;
  StreamedText pending_text_;
};

asio::awaitable<bool> Session::send(std::string bytes) {
  boost::system::error_code ec;
  // Each write renews the stream's deadline to the idle timeout.
  stream_.expires_after(options_.idle_timeout);
  co_await asio::async_write(stream_, asio::buffer(bytes),
                             asio::redirect_error(asio::use_awaitable, ec));
  // A failed write raises gone_, which cancels the segments of the speech not yet begun.
  if (ec) gone_->cancel();
  co_return !ec;
}

asio::awaitable<bool> Session::send_error(std::string text, std::string code) {
  log(app_, LogEntry::make(LogLevel::Warning, LogCategory::Api, "Wyoming error: " + text));
  co_return co_await send(error_event(text, code));
}

asio::awaitable<bool> Session::send_audio(std::span<const float> samples) {
  while (!samples.empty()) {
    // Example: 5000 samples go out as chunks of 2048, 2048 and 904, each stamped with
    // samples_sent_ from before it.
    const auto piece = samples.first(std::min(samples.size(), kChunkSamples));
    std::string pcm;
    append_pcm16(piece, pcm);
    const bool sent =
        co_await send(encode_event("audio-chunk", audio_format_data(samples_sent_), pcm));
    if (!sent) co_return false;
    // Counted only after the write succeeds, so later timestamps follow what was actually sent.
    samples_sent_ += piece.size();
    samples = samples.subspan(piece.size());
  }
  co_return true;
}

// GCC 12 miscompiles co_await inside a conditional expression or a
// comparison: every co_await here stands alone in its statement.
asio::awaitable<Session::Spoken> Session::speak_failed(std::string text, std::string code) {
  const bool sent = co_await send_error(std::move(text), std::move(code));
  co_return sent ? Spoken::Failed : Spoken::Gone;
}

asio::awaitable<Session::Spoken> Session::speak(std::string text,
                                                std::optional<std::string> voice) {
  // Checked before any request is built, so nothing is queued while the engine is not ready.
  if (!tts_ready()) {
    const Spoken failed =
        co_await speak_failed("The speech engine is not ready yet", kErrorNotReady);
    co_return failed;
  }
  // No speed is passed, so the settings' default speed applies.
  TtsRequest request = TtsRequest::with_defaults(text, voice, std::nullopt, app_);
  log(app_, LogEntry::make(LogLevel::Info, LogCategory::Api,
                           "Wyoming synthesize (voice: " + request.voice + ", " +
                               std::to_string(request.text.size()) + " bytes of text)"));
  // Named, not temporaries: g++ 12 destroys a co_await expression's
  // non-trivial temporaries twice, which released the cancel flag once too often.
  GenerationOptions generation{GenerationLane::Api, gone_};
  // gone_ is the request's cancel flag, so losing the peer mid-speech stops the segments not yet
  // begun.
  auto starting = stream_speech(app_, std::move(request), std::move(generation));
  auto speech = co_await std::move(starting);
  // stream_speech fails at once when the engine is uninitialised or the lane is full; this answers
  // with an error event before any audio-start.
  if (!speech) {
    const Spoken failed = co_await speak_failed(speech.error(), kErrorSynthesis);
    co_return failed;
  }
  // During streaming, several speak calls share one audio-start, so their chunks form one audio
  // stream with continuous timestamps.
  if (!audio_started_) {
    const bool sent = co_await send(encode_event("audio-start", audio_format_data(0)));
    if (!sent) co_return Spoken::Gone;
    audio_started_ = true;
    samples_sent_ = 0;
  }
  for (;;) {
    auto block = co_await (*speech)->next();
    if (!block) {
      const Spoken failed = co_await speak_failed(block.error(), kErrorSynthesis);
      co_return failed;
    }
    // No block means the whole text is spoken.
    if (!*block) co_return Spoken::Done;
    const bool sent = co_await send_audio(**block);
    if (!sent) co_return Spoken::Gone;
  }
}

asio::awaitable<bool> Session::synthesize(const nlohmann::json& data) {
  // Clients that stream also send the whole text for servers that do not.
  if (streaming_) co_return true;
  const std::string text = text_of(data);
  // A blank text is answered with an error and no audio.
  if (is_blank(text)) co_return co_await send_error("The text is empty", kErrorEmptyText);
  auto voice = choose_voice(voice_of(data));
  if (!voice) co_return co_await send_error(voice.error(), kErrorUnknownVoice);
  // Reset so this synthesis sends its own audio-start.
  audio_started_ = false;
  const Spoken spoken = co_await speak(text, *voice);
  // Failed keeps the connection open; only Gone ends it.
  if (spoken == Spoken::Gone) co_return false;
  // A failure after audio-start still closes the audio with audio-stop, so the peer gets a
  // complete audio stream after the error.
  if (audio_started_) {
    audio_started_ = false;
    co_return co_await send(audio_stop_event(samples_sent_));
  }
  co_return true;
}

asio::awaitable<bool> Session::stream_start(const nlohmann::json& data) {
  // A new start resets all streaming state, dropping any text still pending from an earlier
  // stream.
  streaming_ = true;
  audio_started_ = false;
  pending_text_ = StreamedText();
  stream_voice_.reset();
  stream_voice_failed_ = false;
  auto voice = choose_voice(voice_of(data));
  if (voice) {
    stream_voice_ = *voice;
    co_return true;
  }
  // streaming_ stays set after a bad voice, so the chunks that follow are ignored until the stop.
  stream_voice_failed_ = true;
  co_return co_await send_error(voice.error(), kErrorUnknownVoice);
}

asio::awaitable<bool> Session::stream_chunk(const nlohmann::json& data) {
  if (!streaming_ || stream_voice_failed_) co_return true;
  // Only what pending_text_ hands back as ready is spoken now; the rest waits for later chunks or
  // for the stop.
  pending_text_.add(text_of(data));
  const std::string sentences = pending_text_.take_ready();
  if (is_blank(sentences)) co_return true;
  const Spoken spoken = co_await speak(sentences, stream_voice_);
  // A failed piece keeps the stream going; only Gone ends the session.
  co_return spoken != Spoken::Gone;
}

asio::awaitable<bool> Session::stream_stop() {
  // A stop with no open stream is ignored and gets no synthesize-stopped.
  if (!streaming_) co_return true;
  streaming_ = false;
  std::string rest = pending_text_.take_all();
  if (!stream_voice_failed_ && !is_blank(rest)) {
    const Spoken spoken = co_await speak(std::move(rest), stream_voice_);
    if (spoken == Spoken::Gone) co_return false;
  }
  if (audio_started_) {
    audio_started_ = false;
    const bool sent = co_await send(audio_stop_event(samples_sent_));
    if (!sent) co_return false;
  }
  // synthesize-stopped is sent even when the voice failed or nothing was spoken.
  co_return co_await send(encode_event("synthesize-stopped"));
}

asio::awaitable<bool> Session::handle(Event event) {
  const std::string& type = event.type;
  // describe is answered with the voice catalogue's info data.
  if (type == "describe") co_return co_await send(encode_event("info", info_data()));
  if (type == "ping") co_return co_await send(pong_event(event.data));
  if (type == "synthesize") co_return co_await synthesize(event.data);
  if (type == "synthesize-start") co_return co_await stream_start(event.data);
  if (type == "synthesize-chunk") co_return co_await stream_chunk(event.data);
  if (type == "synthesize-stop") co_return co_await stream_stop();
  co_return true;  // not ours to answer
}

asio::awaitable<void> Session::drain() {
  boost::system::error_code ec;
  // Only the sending side is shut, so the error already written is delivered while the peer's
  // bytes are read and discarded.
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::array<char, kReadSize> sink;
  std::size_t drained = 0;
  // One deadline for the whole drain: two seconds in total, not per read.
  stream_.expires_after(kDrainTime);
  // Ends on any read error, including end of stream and the deadline, or once kMaxDrained bytes
  // are read.
  while (!ec && drained < kMaxDrained) {
    const std::size_t read = co_await stream_.async_read_some(
        asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    drained += read;
  }
}

asio::awaitable<void> Session::run() {
  FrameParser parser;
  std::array<char, kReadSize> buffer;
  for (;;) {
    for (;;) {
      // An error for a malformed frame, an empty optional when more bytes are needed, or else the
      // next event.
      auto event = parser.next();
      if (!event) {
        // A malformed frame ends the connection; the drain happens only if the error event was
        // written.
        const bool sent = co_await send_error("Malformed event: " + event.error(), kErrorMalformed);
        if (sent) co_await drain();
        co_return;
      }
      if (!*event) break;
      const bool open = co_await handle(std::move(**event));
      if (!open) co_return;
    }
    boost::system::error_code ec;
    // Every wait for the peer gets a fresh idle deadline.
    stream_.expires_after(options_.idle_timeout);
    // Shared with the caller: while the session waits, it records that it is waiting, whether a
    // stream is open, and since when.
    activity_ = {.waiting_for_peer = true,
                 .mid_stream = streaming_,
                 .waiting_since = std::chrono::steady_clock::now()};
    const std::size_t read = co_await stream_.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    activity_.waiting_for_peer = false;
    // Any read error, including end of stream and the idle deadline, ends the session without an
    // error event.
    if (ec) co_return;
    parser.feed(std::string_view(buffer.data(), read));
  }
}

}  // namespace

asio::awaitable<void> serve_connection(beast::tcp_stream& stream, App app,
                                       std::shared_ptr<CancelFlag> gone, ConnectionOptions options,
                                       ConnectionActivity& activity) {
  // Constructing the session inside the try keeps every exception from run within this connection.
  try {
    Session session(stream, std::move(app), gone, options, activity);
    co_await session.run();
  } catch (const std::exception&) {
    // A failure in one connection ends only that connection.
  }
  // Raised after both normal ends and exceptions, so any speech still running for this connection
  // sees it is gone.
  gone->cancel();
}

}  // namespace ostrel::wyoming
