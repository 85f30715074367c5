#include "tts/python_objects.h"

#include "tts/speech_stream.h"

#include <algorithm>
#include <bit>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>

#include "support/blocking_job.h"
#include "support/console.h"
#include "support/text_format.h"
#include "tts/bridge.h"
#include "tts/python_runtime.h"
#include "tts/spoken_text.h"
#include "tts/text_segments.h"
#include "tts/voices.h"

namespace ostrel {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the module hands over little-endian float32 samples");

using Clock = std::chrono::steady_clock;
// The model's samples per second.
constexpr double kSampleRate = 24000.0;

// A paced segment is begun this long before the audio handed over runs out,
// beyond twice the slowest segment so far: room for a longer segment and a
// busy machine, so playback does not stall.
constexpr auto kPaceMargin = std::chrono::milliseconds(250);
// How often a paced wait looks at the cancel flag, which has no signal.
constexpr auto kPacePoll = std::chrono::milliseconds(20);

Clock::duration samples_duration(std::size_t samples) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(samples) / kSampleRate));
}

// What a segment's job hands to the stream, one link at a time: a block and
// the cell the next link arrives in, the end of the segment (no block), or
// an error.
struct Link;
using LinkCell = AsyncOnceCell<Link>;
struct Link {
  Result<std::optional<PcmBlock>> item;
  std::shared_ptr<LinkCell> next;
};

Link error_link(std::string error) { return Link{fail(std::move(error)), nullptr}; }

// Runs stream_speech(text, voice, speed) under the interpreter lock and hands
// each block over as it comes. A raised cancel flag stops it between blocks.
// With `keep_as`, a segment spoken to its end is kept in the cache under
// that key before its end is handed over, so a request that follows finds it.
void speak_segment(const std::string& text, const std::string& voice_name, float speed_value,
                   const CancelFlag& cancel, std::shared_ptr<LinkCell> cell,
                   std::optional<SpeechKey> keep_as) {
  std::vector<PcmBlock> kept;
  auto failed = [&](const char* what) {
    cell->set(error_link(fail(what, python::take_error_text()).error()));
  };
  python::Gil gil;
  python::Ref module = python::imported_tts_module();
  if (!module) return failed("Failed to import tts_module");
  python::Ref function(PyObject_GetAttrString(module.get(), "stream_speech"));
  if (!function) return failed("Failed to generate speech");
  python::Ref py_text = python::new_str(text);
  if (!py_text) return failed("Failed to generate speech");
  python::Ref voice = python::new_str(voice_name);
  if (!voice) return failed("Failed to generate speech");
  python::Ref speed(PyFloat_FromDouble(static_cast<double>(speed_value)));
  if (!speed) return failed("Failed to generate speech");
  python::Ref generator(PyObject_CallFunctionObjArgs(function.get(), py_text.get(), voice.get(),
                                                     speed.get(), nullptr));
  if (!generator) return failed("Failed to generate speech");
  python::Ref blocks(PyObject_GetIter(generator.get()));
  if (!blocks) return failed("Failed to generate speech");
  while (python::Ref block{PyIter_Next(blocks.get())}) {
    if (!PyBytes_Check(block.get())) {
      cell->set(error_link("Failed to downcast to PyBytes: '" +
                           python::type_name(reinterpret_cast<PyObject*>(Py_TYPE(block.get()))) +
                           "' object cannot be converted to 'PyBytes'"));
      return;
    }
    const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(block.get()));
    if (size % sizeof(float) != 0) {
      cell->set(error_link("Failed to generate speech: a block of " + std::to_string(size) +
                           " bytes is not float32 samples"));
      return;
    }
    // A block finished after its requester left is not handed over.
    if (cancel.cancelled()) {
      cell->set(error_link(std::string(kGenerationCancelled)));
      return;
    }
    PcmBlock samples(size / sizeof(float));
    if (size != 0) std::memcpy(samples.data(), PyBytes_AS_STRING(block.get()), size);
    if (keep_as) kept.push_back(samples);
    auto next = std::make_shared<LinkCell>();
    cell->set(Link{std::optional<PcmBlock>(std::move(samples)), next});
    cell = std::move(next);
  }
  if (PyErr_Occurred() != nullptr) return failed("Failed to generate speech");
  if (keep_as) SpeechCache::instance().store(std::move(*keep_as), std::move(kept));
  cell->set(Link{std::optional<PcmBlock>(), nullptr});
}

// Hands a kept segment over at once: every block, then its end.
void replay_segment(const std::vector<PcmBlock>& blocks, std::shared_ptr<LinkCell> cell) {
  for (const PcmBlock& block : blocks) {
    auto next = std::make_shared<LinkCell>();
    cell->set(Link{std::optional<PcmBlock>(block), next});
    cell = std::move(next);
  }
  cell->set(Link{std::optional<PcmBlock>(), nullptr});
}

class PythonSpeechStream final : public SpeechStream {
 public:
  PythonSpeechStream(App app, TtsRequest request, GenerationOptions options,
                     std::vector<std::string> segments)
      : app_(std::move(app)),
        voice_(std::move(request.voice)),
        speed_(request.speed),
        lane_(options.lane),
        cancel_(std::make_shared<CancelFlag>(std::move(options.cancel))),
        on_progress_(std::move(options.on_progress)),
        segments_(std::move(segments)),
        paced_(options.paced) {}

  // Stops what has not begun once the consumer lets go of the stream.
  ~PythonSpeechStream() override { cancel_->cancel(); }

  // Puts the first segment in line; false when the lane is full.
  bool start() {
    if (!enqueue_next(true)) return false;
    report_progress();
    return true;
  }

  boost::asio::awaitable<Result<std::optional<PcmBlock>>> next() override {
    for (;;) {
      if (over_) co_return std::optional<PcmBlock>();
      if (cancel_->cancelled()) co_return finish(fail(std::string(kGenerationCancelled)));
      if (pending_.empty()) {
        if (enqueued_ == segments_.size()) co_return finish_spoken();
        if (paced_ && Clock::now() < next_start()) {
          co_await wait_until(std::min(next_start(), Clock::now() + kPacePoll));
          continue;
        }
        enqueue_next(false);
      }
      // Named, not a temporary: g++ 12 mishandles non-trivial temporaries in co_await.
      auto waiting = await_outcome(pending_.front());
      Link link = co_await std::move(waiting);
      if (!link.item) co_return finish(fail(link.item.error()));
      if (!*link.item) {
        slowest_ = std::max(slowest_, Clock::now() - enqueued_at_);
        pending_.pop_front();
        ++segments_done_;
        report_progress();
        continue;
      }
      pending_.front() = std::move(link.next);
      // The consumer keeps up: the next segment may be spoken while it
      // handles this one, but never more than one ahead.
      // A paced stream begins it only as playback nears its end.
      if (!paced_ && pending_.size() == 1 && enqueued_ < segments_.size()) enqueue_next(false);
      samples_ += (*link.item)->size();
      if (paced_) {
        // Playback starts with the first block and restarts after a stall.
        playback_end_ =
            std::max(playback_end_, Clock::now()) + samples_duration((*link.item)->size());
      }
      co_return std::move(*link.item);
    }
  }

 private:
  // When the next paced segment is due: early enough that it is likely
  // spoken before the audio handed over runs out.
  Clock::time_point next_start() const { return playback_end_ - 2 * slowest_ - kPaceMargin; }

  static boost::asio::awaitable<void> wait_until(Clock::time_point when) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, when);
    boost::system::error_code ignored;
    auto waiting =
        timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    co_await std::move(waiting);
  }

  void report_progress() const {
    if (on_progress_) on_progress_(SpeechProgress{segments_done_, segments_.size()});
  }

  // Later segments belong to a request the queue let in: never refused.
  // A short segment spoken before is answered from the cache, ahead of the
  // Python worker and its lane.
  bool enqueue_next(bool first) {
    auto cell = std::make_shared<LinkCell>();
    std::optional<SpeechKey> key;
    // segments_ hold the exact text the model is given.
    if (SpeechCache::keeps(segments_[enqueued_])) {
      auto& cache = SpeechCache::instance();
      key = SpeechKey{segments_[enqueued_], voice_, speed_, cache.engine()};
      if (CachedSpeech kept = cache.find(*key)) {
        replay_segment(*kept, cell);
        ++enqueued_;
        pending_.push_back(std::move(cell));
        return true;
      }
    }
    auto job = [cell, text = segments_[enqueued_], voice = voice_, speed = speed_, cancel = cancel_,
                key = std::move(key)](bool run) mutable {
      if (!run) return void(cell->set(error_link(std::string(kGenerationCancelled))));
      try {
        speak_segment(text, voice, speed, *cancel, cell, std::move(key));
      } catch (const std::exception& error) {
        cell->set(error_link(fail("Task join error", error.what()).error()));
      } catch (...) {
        cell->set(error_link("Task join error: the job failed with an unknown exception"));
      }
    };
    auto& queue = GenerationQueue::instance();
    if (first) {
      if (!queue.enqueue(app_.python_worker(), lane_, cancel_, std::move(job))) return false;
    } else {
      queue.enqueue_admitted(app_.python_worker(), lane_, cancel_, std::move(job));
    }
    ++enqueued_;
    enqueued_at_ = Clock::now();
    pending_.push_back(std::move(cell));
    return true;
  }

  Result<std::optional<PcmBlock>> finish(Result<std::optional<PcmBlock>> last) {
    over_ = true;
    cancel_->cancel();
    return last;
  }

  Result<std::optional<PcmBlock>> finish_spoken() {
    if (samples_ == 0)
      return finish(fail("Failed to generate speech", "ValueError: No audio was generated"));
    console_line("✅ Generated " + std::to_string(samples_) + " samples of audio in " +
                 std::to_string(segments_.size()) + " segments");
    return finish(std::optional<PcmBlock>());
  }

  App app_;
  // The text itself lives on only in its segments.
  std::string voice_;
  float speed_;
  GenerationLane lane_;
  // Raised by the requester (through its parent flag), by the end of the
  // stream, or by its destruction.
  std::shared_ptr<CancelFlag> cancel_;
  std::function<void(SpeechProgress)> on_progress_;
  std::vector<std::string> segments_;
  std::size_t enqueued_ = 0;
  std::size_t segments_done_ = 0;
  // The first link still to read of each segment in line, oldest first.
  std::deque<std::shared_ptr<LinkCell>> pending_;
  std::size_t samples_ = 0;
  bool over_ = false;
  bool paced_;
  // For a paced stream: when the audio handed over so far ends if played at
  // once, and the longest a segment took from its queueing to its end.
  Clock::time_point playback_end_{};
  Clock::time_point enqueued_at_{};
  Clock::duration slowest_{};
};

}  // namespace

boost::asio::awaitable<Result<std::unique_ptr<SpeechStream>>> stream_speech(
    App app, TtsRequest request, GenerationOptions options) {
  if (auto ready = co_await ensure_initialized(app); !ready) {
    co_return fail("Python TTS not initialized", ready.error());
  }
  if (options.cancel && options.cancel->cancelled())
    co_return fail(std::string(kGenerationCancelled));
  auto blend = parse_voice_blend(request.voice);
  if (!blend) co_return fail(blend.error());
  request.voice = blend->canonical_text();

  // Cut first, so that the segments still follow the user's own sentences.
  const auto dictionary = request_dictionary(app, request);
  const char language = voice_language(request.voice);
  std::vector<std::string> segments;
  for (const std::string_view segment : split_text_segments(request.text)) {
    segments.push_back(dictionary ? dictionary->apply(segment, language) : std::string(segment));
  }
  if (segments.empty())
    co_return fail("Failed to generate speech", "ValueError: No audio was generated");

  const std::string starting = "🎤 Generating TTS: voice=" + request.voice +
                               ", speed=" + float_text(request.speed) +
                               ", text_len=" + std::to_string(request.text.size());
  auto stream = std::make_unique<PythonSpeechStream>(app, std::move(request), std::move(options),
                                                     std::move(segments));
  if (!stream->start()) co_return fail(std::string(kGenerationQueueFull));
  console_line(starting);
  co_return std::unique_ptr<SpeechStream>(std::move(stream));
}

}  // namespace ostrel
