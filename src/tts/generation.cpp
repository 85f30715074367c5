#include "tts/python_objects.h"

#include "tts/generation.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "audio/wav_file.h"
#include "core/logger.h"
#include "support/blocking_job.h"
#include "support/console.h"
#include "support/text_format.h"
#include "support/utf8.h"
#include "tts/bridge.h"
#include "tts/library.h"
#include "tts/python_runtime.h"
#include "tts/speech_stream.h"
#include "tts/spoken_text.h"
#include "tts/voices.h"

namespace ostrel {

namespace {

// Audio objects whose last C++ holder has let go. A reference can only be
// dropped under the interpreter lock, which a holder on a server or runtime
// thread must not wait for (a generation may hold it for seconds), so each
// waits here until the next generation holds the lock.
class PendingReleases {
 public:
  void add(PyObject* object) {
    std::lock_guard lock(mutex_);
    objects_.push_back(object);
  }
  // Call with the interpreter lock held.
  void release_all() {
    std::vector<PyObject*> objects;
    {
      std::lock_guard lock(mutex_);
      objects.swap(objects_);
    }
    for (PyObject* object : objects) Py_DECREF(object);
  }

 private:
  std::mutex mutex_;
  std::vector<PyObject*> objects_;
};

PendingReleases pending_releases;

// The bytes of an exact bytes object, without a copy: a bytes object never
// changes, and the reference handed over keeps it alive until the last holder
// lets go.
SharedBytes shared_bytes_of(PyObject* audio) {
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(audio)),
      static_cast<std::size_t>(PyBytes_GET_SIZE(audio)));
  std::shared_ptr<const void> owner(audio, [](const void* object) {
    pending_releases.add(static_cast<PyObject*>(const_cast<void*>(object)));
  });
  return SharedBytes(std::move(owner), bytes);
}

// generate_speech(text, voice, speed) under the interpreter lock.
Result<SharedBytes> call_generate_speech(const TtsRequest& request) {
  python::Gil gil;
  pending_releases.release_all();
  python::Ref module = python::imported_tts_module();
  if (!module) return fail("Failed to import tts_module", python::take_error_text());

  python::Ref function(PyObject_GetAttrString(module.get(), "generate_speech"));
  if (!function) return fail("Failed to generate speech", python::take_error_text());
  python::Ref text = python::new_str(request.text);
  if (!text) return fail("Failed to generate speech", python::take_error_text());
  python::Ref voice = python::new_str(request.voice);
  if (!voice) return fail("Failed to generate speech", python::take_error_text());
  python::Ref speed(PyFloat_FromDouble(static_cast<double>(request.speed)));
  if (!speed) return fail("Failed to generate speech", python::take_error_text());

  python::Ref audio(
      PyObject_CallFunctionObjArgs(function.get(), text.get(), voice.get(), speed.get(), nullptr));
  if (!audio) return fail("Failed to generate speech", python::take_error_text());
  // Exactly bytes: a subclass could change what its buffer holds.
  if (!PyBytes_CheckExact(audio.get())) {
    if (!PyBytes_Check(audio.get())) {
      return fail("Failed to downcast to PyBytes",
                  "'" + python::type_name(reinterpret_cast<PyObject*>(Py_TYPE(audio.get()))) +
                      "' object cannot be converted to 'PyBytes'");
    }
    return SharedBytes::copy_of(std::string_view(
        PyBytes_AS_STRING(audio.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(audio.get()))));
  }
  return shared_bytes_of(audio.release());
}

std::uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

TtsRequest TtsRequest::with_defaults(std::string text, std::optional<std::string> voice,
                                     std::optional<float> speed, const App& app) {
  TtsRequest request;
  request.text = std::move(text);
  app.state().with_lock([&](const AppState& state) {
    if (voice) {
      request.voice = std::move(*voice);
    } else if (!state.settings.default_voice.empty()) {
      request.voice = state.settings.default_voice;
    } else {
      request.voice = kBuiltInVoice;
    }
    request.speed = speed ? *speed : state.settings.default_speed;
  });
  // Explicit speeds are checked where they arrive; a stored default (edited
  // by hand, or from an older build) is checked here, where it is used.
  if (!speed && !is_usable_speed(request.speed)) {
    log(app, LogEntry::make(LogLevel::Warning, LogCategory::System,
                            "The default speed " + float_text(request.speed) +
                                " is outside 0.25 to 4; speaking at 1.0"));
    request.speed = 1.0f;
  }
  return request;
}

boost::asio::awaitable<Result<SharedBytes>> generate_audio(App app, TtsRequest request,
                                                           GenerationOptions options) {
  if (auto ready = co_await ensure_initialized(app); !ready) {
    co_return fail("Python TTS not initialized", ready.error());
  }
  if (options.cancel && options.cancel->cancelled())
    co_return fail(std::string(kGenerationCancelled));

  using Outcome = Result<Result<SharedBytes>>;
  auto done = std::make_shared<AsyncOnceCell<Outcome>>();
  TtsRequest spoken = request;
  if (const auto dictionary = request_dictionary(app, request))
    spoken.text = dictionary->apply(request.text, voice_language(request.voice));
  auto job = [done, spoken = std::move(spoken)](bool run) {
    if (!run) {
      done->set(Outcome(Result<SharedBytes>(fail(std::string(kGenerationCancelled)))));
      return;
    }
    try {
      done->set(Outcome(call_generate_speech(spoken)));
    } catch (const std::exception& error) {
      done->set(fail(error.what()));
    } catch (...) {
      done->set(fail("the job failed with an unknown exception"));
    }
  };
  // Written once the job is in line (and before it can finish), so the line
  // also says that the generation waits for its turn.
  const std::string starting = "🎤 Generating TTS: voice=" + request.voice +
                               ", speed=" + float_text(request.speed) +
                               ", text_len=" + std::to_string(request.text.size());
  if (!GenerationQueue::instance().enqueue(app.python_worker(), options.lane, options.cancel,
                                           std::move(job))) {
    co_return fail(std::string(kGenerationQueueFull));
  }
  console_line(starting);
  // Named, not a temporary: g++ 12 mishandles non-trivial temporaries in co_await.
  auto waiting = await_outcome(std::move(done));
  auto outcome = co_await std::move(waiting);
  if (!outcome) co_return fail("Task join error", outcome.error());
  if (!*outcome) co_return fail(outcome->error());
  console_line("✅ Generated " + std::to_string((*outcome)->size()) + " bytes of audio");
  co_return std::move(**outcome);
}

boost::asio::awaitable<Result<std::string>> generate_and_save_audio(App app, TtsRequest request,
                                                                    GenerationOptions options) {
  auto stream = co_await stream_speech(app, request, std::move(options));
  if (!stream) co_return fail(stream.error());
  std::vector<float> samples;
  for (;;) {
    auto block = co_await (*stream)->next();
    if (!block) co_return fail(block.error());
    if (!*block) break;
    samples.insert(samples.end(), (*block)->begin(), (*block)->end());
  }
  stream->reset();
  auto wav = pcm16_wav_file(samples);
  if (!wav) co_return fail("Failed to generate speech", wav.error());
  TtsFileMetadata metadata{request.text, request.voice, request.speed, now_millis()};
  auto wav_path = save_clip(app, *wav, metadata);
  if (!wav_path) co_return fail(wav_path.error());
  console_line("💾 Saved audio to: " + quoted_path(*wav_path));
  co_return lossy_utf8(wav_path->native());
}

}  // namespace ostrel
