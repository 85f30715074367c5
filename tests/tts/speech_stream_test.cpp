// Speech streamed segment by segment through the real embedded interpreter,
// the product's speech module and the stand-in model.
#include "tts/python_objects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "standin_interpreter.h"
#include "tts/generation.h"
#include "tts/generation_queue.h"
#include "tts/speech_cache.h"
#include "tts/speech_stream.h"
#include "tts/text_segments.h"
#include "tts_test_support.h"

namespace ostrel::testing {
namespace {

using ::testing::HasSubstr;

struct Spoken {
  std::vector<PcmBlock> blocks;
  std::string error;  // empty when the stream ended normally
};

// Every block of the stream until its end or its error.
boost::asio::awaitable<Spoken> drain(SpeechStream& stream) {
  Spoken spoken;
  for (;;) {
    auto block = co_await stream.next();
    if (!block) {
      spoken.error = block.error();
      co_return spoken;
    }
    if (!*block) co_return spoken;
    spoken.blocks.push_back(std::move(**block));
  }
}

Result<std::unique_ptr<SpeechStream>> start(const App& app, TtsRequest request,
                                            GenerationOptions options = {}) {
  return run_to_end(app, stream_speech(app, std::move(request), std::move(options)));
}

Spoken speak(const App& app, TtsRequest request) {
  auto stream = start(app, std::move(request));
  if (!stream) return Spoken{{}, stream.error()};
  return run_to_end(app, drain(**stream));
}

// Samples in the WAV that generate_audio makes of `text` (16-bit mono).
std::size_t generated_samples(const App& app, const std::string& text, const std::string& voice) {
  auto wav = run_to_end(app, generate_audio(app, TtsRequest{text, voice, 1.0f}));
  EXPECT_TRUE(wav) << wav.error();
  if (!wav) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(wav->view().data()), wav->size());
  const std::size_t data = bytes.find("data");
  return data == std::string_view::npos ? 0 : (bytes.size() - data - 8) / 2;
}

TEST(SpeechStream, YieldsEachSegmentInOrderAsTheWholeTextWouldSound) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  RecordedApp recorded;
  const App& app = recorded.app();
  const std::string text = "The quick brown fox jumps. Was it late?\n\nA new paragraph, at last.";
  const std::vector<std::string> expected = {"The quick brown fox jumps.", "Was it late?",
                                             "A new paragraph, at last."};

  const int before = segments_begun();
  const Spoken spoken = speak(app, TtsRequest{text, "am_adam", 1.0f});
  ASSERT_EQ(spoken.error, "");
  // The module was asked for each piece of the text, in order.
  EXPECT_EQ(python_eval("__import__('kokoro').segments_asked[" + std::to_string(before) + ":]"),
            "['The quick brown fox jumps.', 'Was it late?', 'A new paragraph, at last.']");
  // One block per segment, each as long as that segment spoken alone.
  ASSERT_EQ(spoken.blocks.size(), expected.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(spoken.blocks[i].size(), generated_samples(app, expected[i], "am_adam")) << i;
    total += spoken.blocks[i].size();
    for (float sample : spoken.blocks[i]) ASSERT_TRUE(sample >= -1.0f && sample <= 1.0f);
  }
  // The whole text at once differs only by the pauses between segments.
  const double whole = static_cast<double>(generated_samples(app, text, "am_adam"));
  EXPECT_NEAR(static_cast<double>(total), whole, whole * 0.25);
}

// A requester that leaves while a segment is being spoken gets no more audio,
// and the model is never asked for the next segment.
TEST(SpeechStream, CancelledWhileASegmentIsSpokenStopsBeforeTheNext) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  RecordedApp recorded;
  const App& app = recorded.app();
  TempDir scratch;
  const auto release = scratch.path() / "release";
  const int before = segments_begun();
  python_exec("import os\nos.environ['OSTREL_STANDIN_HOLD_SEGMENT'] = '" +
              std::to_string(before + 2) + "'\nos.environ['OSTREL_STANDIN_RELEASE_FILE'] = '" +
              release.string() + "'\n");

  auto cancel = std::make_shared<CancelFlag>();
  auto stream =
      start(app, TtsRequest{"Held one.\nHeld two.\nHeld three.\nHeld four.", "af_heart", 1.0f},
            GenerationOptions{GenerationLane::Api, cancel});
  ASSERT_TRUE(stream) << stream.error();
  auto first = run_to_end(app, (*stream)->next());
  ASSERT_TRUE(first && *first) << "the first segment is spoken";

  // Texts no other test speaks: a cached segment never reaches the model.
  // The second segment is held by the stand-in while the requester leaves.
  auto second = boost::asio::co_spawn(app.runtime(), (*stream)->next(), boost::asio::use_future);
  while (segments_begun() < before + 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  cancel->cancel();
  std::ofstream(release).put('\n');

  auto held = second.get();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), kGenerationCancelled);
  auto after = run_to_end(app, (*stream)->next());
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after) << "the stream is over";
  stream->reset();
  // Another generation runs to its end after whatever the stream left in line.
  EXPECT_GT(generated_samples(app, "Held no more.", "af_heart"), 0u);
  EXPECT_EQ(python_eval("__import__('kokoro').segments_asked[" + std::to_string(before) + ":]"),
            "['Held one.', 'Held two.', 'Held no more.']");
  python_exec(
      "import os\ndel os.environ['OSTREL_STANDIN_HOLD_SEGMENT']\n"
      "del os.environ['OSTREL_STANDIN_RELEASE_FILE']\n");
}

// A reader that plays as it goes (a screen reader) gets each segment begun
// only as the audio it has runs out, so when it stops listening the worker
// is idle rather than speaking a segment nobody will hear.
TEST(SpeechStream, PacedStreamLeavesTheWorkerFreeWhileItsAudioPlays) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  RecordedApp recorded;
  const App& app = recorded.app();
  // Seconds of audio for the first segment: far longer than speaking it takes.
  const std::string first = "This first sentence is long enough to play for a few seconds.";
  const std::string text = first + "\nA second one.\nA third one.";

  // Read to its end, a paced stream sounds as an unpaced one.
  {
    GenerationOptions options;
    options.paced = true;
    auto stream = start(app, TtsRequest{"One.\nTwo.\nThree.", "af_heart", 1.0f}, options);
    ASSERT_TRUE(stream) << stream.error();
    const Spoken paced = run_to_end(app, drain(**stream));
    ASSERT_EQ(paced.error, "");
    const Spoken ahead = speak(app, TtsRequest{"One.\nTwo.\nThree.", "af_heart", 1.0f});
    ASSERT_EQ(paced.blocks.size(), 3u);
    EXPECT_EQ(paced.blocks, ahead.blocks);
  }

  const int before = segments_begun();
  auto cancel = std::make_shared<CancelFlag>();
  // The lane generate_audio uses, so the two share one line.
  GenerationOptions options{GenerationLane::Window, cancel};
  options.paced = true;
  auto stream = start(app, TtsRequest{text, "af_heart", 1.0f}, options);
  ASSERT_TRUE(stream) << stream.error();
  auto block = run_to_end(app, (*stream)->next());
  ASSERT_TRUE(block && *block);
  ASSERT_GT((*block)->size(), 24000u * 2) << "the first segment plays for seconds";

  // The reader waits for more while its audio plays. Another text spoken
  // meanwhile is the worker's next job: nothing was put in line ahead of it.
  auto waiting = boost::asio::co_spawn(app.runtime(), (*stream)->next(), boost::asio::use_future);
  EXPECT_GT(generated_samples(app, "Something else now.", "af_heart"), 0u);
  EXPECT_EQ(python_eval("__import__('kokoro').segments_asked[" + std::to_string(before) + ":]"),
            "['" + first + "', 'Something else now.']");
  // The reader stops listening: its wait ends without the worker.
  cancel->cancel();
  auto stopped = waiting.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kGenerationCancelled);
  stream->reset();
  EXPECT_GT(generated_samples(app, "And one more.", "af_heart"), 0u);
  EXPECT_EQ(python_eval("__import__('kokoro').segments_asked[" + std::to_string(before) + ":]"),
            "['" + first + "', 'Something else now.', 'And one more.']")
      << "the stopped text's later segments never reached the model";
}

TEST(SpeechStream, BlendsAndVoicesOfEachLanguageOrTheReasonTheyCannotSpeak) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  RecordedApp recorded;
  const App& app = recorded.app();
  python_exec("import os\nos.environ['OSTREL_STANDIN_MISSING_LANGUAGES'] = 'j'\n");
  struct Case {
    std::string voice, error;
  };
  const std::vector<Case> cases = {
      {"bf_emma", ""},
      {"ef_dora", ""},
      {"af_bella(2)+af_sky(1)", ""},
      // Weights each allowed whose products and sum overflow float32.
      {"af_bella(3e38)+af_sky(3e38)+af_bella(3e38)+af_sky(3e38)+af_bella(3e38)+af_sky(3e38)+"
       "af_bella(3e38)+af_sky(3e38)",
       ""},
      // The first voice's pipeline speaks and loads every voice of the blend,
      // so a language that cannot speak may still lend its voice.
      {"bf_emma + am_adam(0.5)", ""},
      {"ef_dora+if_sara", ""},
      {"af_bella+jf_alpha", ""},
      {"jf_alpha",
       "Failed to generate speech: RuntimeError: Japanese voices are unavailable: "
       "ImportError: No module named 'misaki.j'"},
      {"jf_alpha+af_bella",
       "Failed to generate speech: RuntimeError: Japanese voices are unavailable: "
       "ImportError: No module named 'misaki.j'"},
      // Refused before Python is asked.
      {"af_bella+xx_none", "Unknown voice \"xx_none\""},
      {"af_bella(0)", "Invalid weight \"0\" for voice \"af_bella\" (a finite number above 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voice);
    const Spoken spoken = speak(app, TtsRequest{"Hello there.", c.voice, 1.0f});
    EXPECT_EQ(spoken.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(spoken.blocks.size(), 1u);
    }
  }
  python_exec("import os\ndel os.environ['OSTREL_STANDIN_MISSING_LANGUAGES']\n");
  // No Italian pipeline for the blend's second voice; every pipeline names its repository.
  EXPECT_EQ(
      python_eval("sorted({l for l, _ in __import__('kokoro').pipelines_built} & {'i', 'j'})"),
      "[]");
  EXPECT_EQ(python_eval("{r for _, r in __import__('kokoro').pipelines_built}"),
            "{'hexgrad/Kokoro-82M'}");
}

TEST(SpeechStream, FullLaneAndBlankTextFailBeforeAnyAudio) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  RecordedApp recorded;
  const App& app = recorded.app();
  const auto blank = start(app, TtsRequest{" \n\t ", "af_heart", 1.0f});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Failed to generate speech: ValueError: No audio was generated");

  // One job holds the worker and the API lane fills up behind it.
  std::promise<void> started, go;
  std::shared_future<void> gate = go.get_future().share();
  // Opens the gate however the test ends, or the worker never comes back.
  struct Gate {
    std::promise<void>& go;
    bool open = false;
    void release() {
      if (!open) go.set_value();
      open = true;
    }
    ~Gate() { release(); }
  } holding{go};
  auto& queue = GenerationQueue::instance();
  ASSERT_TRUE(
      queue.enqueue(app.python_worker(), GenerationLane::Api, nullptr, [&started, gate](bool) {
        started.set_value();
        gate.wait();
      }));
  started.get_future().wait();
  for (std::size_t i = 0; i < kMaxWaitingApiGenerations; ++i)
    ASSERT_TRUE(queue.enqueue(app.python_worker(), GenerationLane::Api, nullptr, [](bool) {}));
  const int before = segments_begun();
  const auto full = start(app, TtsRequest{"Hello.", "af_heart", 1.0f},
                          GenerationOptions{GenerationLane::Api, nullptr});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), kGenerationQueueFull);
  holding.release();
  EXPECT_GT(generated_samples(app, "Hello.", "af_heart"), 0u);
  EXPECT_EQ(segments_begun(), before + 1) << "only the later generation reached the model";
}

// A screen reader's repeated short strings: spoken once by the model, then
// answered from the cache even while the worker is busy with other speech,
// until anything the model's output depends on changes.
TEST(SpeechStream, RepeatedShortSegmentsComeFromTheCacheUntilTheirKeyChanges) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  RecordedApp recorded;
  const App& app = recorded.app();
  const std::string text = "File menu";
  const int before = segments_begun();
  const Spoken first = speak(app, TtsRequest{text, "af_heart", 1.0f});
  ASSERT_EQ(first.error, "");
  ASSERT_EQ(segments_begun(), before + 1);

  {
    // The worker is held by another job: the kept segment does not wait for it.
    std::promise<void> started, go;
    std::shared_future<void> gate = go.get_future().share();
    struct Gate {
      std::promise<void>& go;
      ~Gate() { go.set_value(); }
    } holding{go};
    ASSERT_TRUE(GenerationQueue::instance().enqueue(app.python_worker(), GenerationLane::Api,
                                                    nullptr, [&started, gate](bool) {
                                                      started.set_value();
                                                      gate.wait();
                                                    }));
    started.get_future().wait();
    const Spoken again = speak(app, TtsRequest{text, "af_heart", 1.0f});
    ASSERT_EQ(again.error, "");
    EXPECT_TRUE(again.blocks == first.blocks);
  }
  EXPECT_EQ(segments_begun(), before + 1);

  // Each change of the key reaches the model once, then is kept in turn.
  struct Change {
    const char* name;
    TtsRequest request;
    bool new_engine = false;
  };
  const Change changes[] = {
      {"another voice", {text, "am_adam", 1.0f}},
      {"another speed", {text, "af_heart", 1.25f}},
      {"another text", {"Edit menu", "af_heart", 1.0f}},
      {"a new engine", {text, "af_heart", 1.0f}, true},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    if (change.new_engine) SpeechCache::instance().new_engine();
    const int asked = segments_begun();
    ASSERT_EQ(speak(app, change.request).error, "");
    ASSERT_EQ(speak(app, change.request).error, "");
    EXPECT_EQ(segments_begun(), asked + 1);
  }

  // A text of 100 characters or more is not kept.
  const std::string long_text(100, 'a');
  const int asked = segments_begun();
  ASSERT_EQ(speak(app, TtsRequest{long_text, "af_heart", 1.0f}).error, "");
  ASSERT_EQ(speak(app, TtsRequest{long_text, "af_heart", 1.0f}).error, "");
  EXPECT_EQ(segments_begun(), asked + 2);
}

TEST(SpeechCache, KeepsTextsUnderAHundredCharactersWithinItsCaps) {
  EXPECT_TRUE(SpeechCache::keeps(std::string(99, 'x')));
  EXPECT_FALSE(SpeechCache::keeps(std::string(100, 'x')));
  std::string accented;
  for (int i = 0; i < 99; ++i) accented += "\xC3\xA9";  // two bytes, one character
  EXPECT_TRUE(SpeechCache::keeps(accented));

  // Three entries or ten samples, whichever is reached first; the least
  // recently used goes.
  SpeechCache cache(3, 10);
  auto key = [](const char* text) { return SpeechKey{text, "af_heart", 1.0f, 0}; };
  cache.store(key("a"), {PcmBlock(2), PcmBlock(1)});
  cache.store(key("b"), {PcmBlock(3)});
  cache.store(key("c"), {PcmBlock(3)});
  ASSERT_TRUE(cache.find(key("a")));  // now the most recently used
  cache.store(key("d"), {PcmBlock(1)});
  EXPECT_FALSE(cache.find(key("b")));
  EXPECT_EQ(cache.find(key("a"))->size(), 2u);
  cache.store(key("e"), {PcmBlock(9)});  // past the samples cap alone with "a"
  EXPECT_TRUE(cache.find(key("e")));
  EXPECT_FALSE(cache.find(key("c")));
  EXPECT_FALSE(cache.find(key("a")));
  cache.store(key("f"), {PcmBlock(11)});  // larger than the cache
  EXPECT_FALSE(cache.find(key("f")));
  // What an engine spoke before the current one is neither found nor kept.
  cache.new_engine();
  EXPECT_FALSE(cache.find(SpeechKey{"e", "af_heart", 1.0f, 1}));
  cache.store(key("g"), {PcmBlock(1)});
  EXPECT_FALSE(cache.find(key("g")));
}

}  // namespace
}  // namespace ostrel::testing
