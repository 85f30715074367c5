// Speech generation: a resolved request in, WAV bytes out.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "pronunciation/dictionary.h"
#include "support/result.h"
#include "support/shared_bytes.h"
#include "tts/generation_queue.h"

namespace ostrel {

inline constexpr const char* kBuiltInVoice = "af_heart";

struct TtsRequest {
  std::string text;
  std::string voice;
  float speed = 1.0f;
  // Whether the pronunciation dictionary applies (a request may opt out); a
  // dictionary given here (an entry being tried out) stands in for the file's.
  bool pronunciations = true;
  std::shared_ptr<const PronunciationDictionary> dictionary;

  // Fills a missing voice or speed from the settings (voice falls back to "af_heart").
  static TtsRequest with_defaults(std::string text, std::optional<std::string> voice,
                                  std::optional<float> speed, const App& app);
};

// How far a text spoken segment by segment has come.
struct SpeechProgress {
  std::size_t done = 0;
  std::size_t total = 0;
};

// Who is waiting for a generation and whether they still are.
struct GenerationOptions {
  GenerationLane lane = GenerationLane::Window;
  std::shared_ptr<const CancelFlag> cancel;
  // For a text spoken in segments: called on the reader's thread once the text
  // is split (none done), then each time a whole segment has been read.
  std::function<void(SpeechProgress)> on_progress;
  // The reader plays the samples in real time as it gets them: a segment is
  // begun only when the audio already handed over is about to run out, so
  // the worker is free when the reader stops listening.
  bool paced = false;
};

// The errors of a generation that never reached the interpreter: its lane was
// full, or its requester cancelled it while it waited.
inline constexpr std::string_view kGenerationQueueFull = "Too many generations are waiting";
inline constexpr std::string_view kGenerationCancelled = "The generation was cancelled";

// One complete WAV file as the Python module returned it, still held in the
// module's bytes object.
boost::asio::awaitable<Result<SharedBytes>> generate_audio(App app, TtsRequest request,
                                                           GenerationOptions options = {});
// Speaks the text segment by segment (reporting progress through `options`),
// then saves the whole clip as "<uuid>.wav" (16-bit PCM, its sizes filled in)
// with its sidecar, and returns the WAV path. A cancelled generation saves
// nothing and fails with kGenerationCancelled.
boost::asio::awaitable<Result<std::string>> generate_and_save_audio(App app, TtsRequest request,
                                                                    GenerationOptions options = {});

}  // namespace ostrel
