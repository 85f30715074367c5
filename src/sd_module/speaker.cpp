#include "sd_module/speaker.h"

#include <algorithm>
#include <optional>
#include <span>

#include "sd_module/audio_events.h"

namespace ostrel::sd {

namespace {

std::string trimmed_text(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return std::string(text.substr(start, text.find_last_not_of(kSpace) - start + 1));
}

}  // namespace

Speaker::Speaker(ProtocolOutput& output, ModuleLog& log) : output_(output), log_(log) {}

Speaker::~Speaker() {
  stop("703 STOP\n");
  wait();
}

Status Speaker::start(SpeakJob job, std::unique_ptr<SpeechClient> opened) {
  // speech-dispatcher stops a message before it sends the next; should it
  // not, the one before ends here rather than holding up this thread.
  stop("703 STOP\n");
  wait();
  std::unique_ptr<SpeechClient> client = std::move(opened);
  if (!client || !client->ready_for_request()) {
    client = std::make_unique<SpeechClient>(job.address);
    if (auto connected = client->connect(); !connected) return connected;
  }
  {
    std::lock_guard lock(mutex_);
    cancelled_ = false;
    speaking_ = true;
    stop_event_.clear();
  }
  output_.write("200 OK SPEAKING\n");
  worker_ = std::thread([this, job = std::move(job), client = std::move(client)]() mutable {
    run(std::move(job), std::move(client));
  });
  return {};
}

void Speaker::stop(std::string_view event) {
  std::lock_guard lock(mutex_);
  if (!speaking_ || cancelled_) return;
  cancelled_ = true;
  stop_event_ = event;
  if (current_) current_->cancel();
}

void Speaker::wait() {
  if (worker_.joinable()) worker_.join();
}

void Speaker::run(SpeakJob job, std::unique_ptr<SpeechClient> first) {
  // BEGIN comes with the message's first mark or audio. A message that fails
  // before either ends with a lone STOP: the module protocol asks for a BEGIN
  // before it, but speech-dispatcher ends the message on STOP alone and tells
  // its client CANCELED, as for a message dropped from its queue, where a
  // BEGIN would announce speech that never came.
  bool begun = false;
  auto begin = [&] {
    if (!begun) output_.write("701 BEGIN\n");
    begun = true;
  };
  std::optional<std::string> failure;
  std::unique_ptr<SpeechClient> client = std::move(first);
  for (const TextPiece& piece : job.pieces) {
    if (cancelled()) break;
    for (const std::string& mark : piece.marks_before) {
      if (cancelled()) break;
      begin();
      output_.write("700-" + mark + "\n700 INDEX MARK\n");
    }
    if (!has_words(piece.text) || cancelled()) continue;
    if (!client) client = std::make_unique<SpeechClient>(job.address);
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) break;
      current_ = client.get();
    }
    PcmSamples samples(job.gain);
    const Status spoken = client->speak(
        {trimmed_text(piece.text), job.voice, job.speed}, [&](std::string_view bytes) {
          const std::vector<std::int16_t> got = samples.push(bytes);
          for (std::size_t at = 0; at < got.size() && !cancelled(); at += kBlockSamples) {
            begin();
            const std::size_t count = std::min(kBlockSamples, got.size() - at);
            output_.write(audio_event(std::span(got).subspan(at, count)));
          }
        });
    {
      std::lock_guard lock(mutex_);
      current_ = nullptr;
    }
    client.reset();
    if (!spoken && !cancelled()) {
      failure = spoken.error();
      break;
    }
  }
  std::lock_guard lock(mutex_);
  if (cancelled_) {
    output_.write(stop_event_);
  } else if (failure) {
    // END would tell the client the message was spoken whole. STOP is the
    // module protocol's event for a message that ends "without reaching its
    // end (... or because of some error)"; like END, it lets speech-dispatcher
    // go on to the next message and a waiting client (spd-say -w) return.
    log_.line("The message was not spoken to its end: " + *failure);
    output_.write("703 STOP\n");
  } else {
    begin();  // END follows a BEGIN even when the server sent no samples
    output_.write("702 END\n");
  }
  speaking_ = false;
}

}  // namespace ostrel::sd
