/*
 * Asks the speech module how a text will be spoken for a voice. preview_pronunciation waits for
 * the bridge, applies the request's pronunciation dictionary for the voice's language, then queues
 * a job on the Python worker's window lane. call_phonemize runs there under the interpreter lock,
 * and its result comes back through a shared once-cell that the coroutine awaits. Each Python
 * failure becomes a Result error carrying the pending exception's text.
 */
#include "tts/python_objects.h"

#include "tts/pronunciation_preview.h"

#include <memory>

#include "support/blocking_job.h"
#include "tts/bridge.h"
#include "tts/generation.h"
#include "tts/python_runtime.h"
#include "tts/spoken_text.h"

namespace ostrel {

namespace {

// phonemize(text, voice) -> (spoken text, phonemes), under the interpreter lock.
Result<std::pair<std::string, std::string>> call_phonemize(const std::string& text,
                                                           const std::string& voice_name) {
  python::Gil gil;
  python::Ref module = python::imported_tts_module();
  if (!module) return fail("Failed to import tts_module", python::take_error_text());
  python::Ref function(PyObject_GetAttrString(module.get(), "phonemize"));
  if (!function) return fail("Failed to preview speech", python::take_error_text());
  python::Ref py_text = python::new_str(text);
  if (!py_text) return fail("Failed to preview speech", python::take_error_text());
  python::Ref voice = python::new_str(voice_name);
  if (!voice) return fail("Failed to preview speech", python::take_error_text());
  python::Ref result(
      PyObject_CallFunctionObjArgs(function.get(), py_text.get(), voice.get(), nullptr));
  if (!result) return fail("Failed to preview speech", python::take_error_text());
  // Only a tuple of exactly two str objects is accepted; a list, a three-tuple or ("text", None)
  // is reported with its repr.
  if (!PyTuple_Check(result.get()) || PyTuple_GET_SIZE(result.get()) != 2 ||
      !PyUnicode_Check(PyTuple_GET_ITEM(result.get(), 0)) ||
      !PyUnicode_Check(PyTuple_GET_ITEM(result.get(), 1))) {
    return fail("Failed to preview speech",
                "phonemize returned " + python::repr_of(result.get()) + ", not two texts");
  }
  return std::pair(python::text_of(PyTuple_GET_ITEM(result.get(), 0)),
                   python::text_of(PyTuple_GET_ITEM(result.get(), 1)));
}

}  // namespace

boost::asio::awaitable<Result<PronunciationPreview>> preview_pronunciation(App app,
                                                                           std::string text,
                                                                           std::string voice) {
  if (auto ready = co_await ensure_initialized(app); !ready)
    co_return fail("Python TTS not initialized", ready.error());
  TtsRequest request;
  request.voice = std::move(voice);
  PronunciationPreview preview;
  preview.language = voice_language(request.voice);
  const auto dictionary = request_dictionary(app, request);
  // Without a dictionary the text goes to the G2P unchanged, so dictionary_text equals the input.
  preview.dictionary_text = dictionary ? dictionary->apply(text, preview.language) : text;

  using Outcome = Result<Result<std::pair<std::string, std::string>>>;
  // The outer Result carries a job that threw, reported later as "Task join error"; the inner one
  // is call_phonemize's own result. The cell is shared because the job and this coroutine may each
  // outlive the other.
  auto done = std::make_shared<AsyncOnceCell<Outcome>>();
  auto job = [done, text = preview.dictionary_text, voice = request.voice](bool run) {
    using Phonemized = Result<std::pair<std::string, std::string>>;
    // A job the queue drops without running still sets the cell, or the await below would never
    // finish.
    if (!run) {
      done->set(Outcome(Phonemized(fail(std::string(kGenerationCancelled)))));
      return;
    }
    try {
      done->set(Outcome(call_phonemize(text, voice)));
    } catch (const std::exception& error) {
      done->set(fail(error.what()));
    }
  };
  // No cancel flag is passed, so once admitted the job always runs or is dropped by the queue
  // itself.
  if (!GenerationQueue::instance().enqueue(app.python_worker(), GenerationLane::Window, nullptr,
                                           std::move(job))) {
    co_return fail(std::string(kGenerationQueueFull));
  }
  // Named, not a temporary: g++ 12 mishandles non-trivial temporaries in co_await.
  auto waiting = await_outcome(std::move(done));
  auto outcome = co_await std::move(waiting);
  if (!outcome) co_return fail("Task join error", outcome.error());
  // A Python or shape error from call_phonemize passes on with its own text, without the join
  // prefix.
  if (!*outcome) co_return fail(outcome->error());
  preview.spoken_text = std::move((*outcome)->first);
  preview.phonemes = std::move((*outcome)->second);
  co_return preview;
}

}  // namespace ostrel
