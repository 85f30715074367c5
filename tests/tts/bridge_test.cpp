// The embedded interpreter with the product's speech module and the stand-in
// model, in this test process: initialisation, generation, saving, and the
// error texts of modules that misbehave.
#include "tts/python_objects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/commands.h"
#include "standin_interpreter.h"
#include "tts/bridge.h"
#include "tts/generation.h"
#include "tts/library.h"
#include "tts/python_runtime.h"
#include "tts_test_support.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Replaces tts_module.generate_speech for one test and puts it back after.
class ReplacedGenerateSpeech {
 public:
  // The original is kept in the interpreter global _saved_generate, so two instances must never be
  // alive at once, and the definition has to bind generate_speech.
  explicit ReplacedGenerateSpeech(const std::string& definition) {
    python_exec("import tts_module\n_saved_generate = tts_module.generate_speech\n" + definition +
                "\ntts_module.generate_speech = generate_speech\n");
  }
  ~ReplacedGenerateSpeech() {
    python_exec("import sys, tts_module\ntts_module.generate_speech = _saved_generate\n");
  }
};

struct Wav {
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0, data_bytes = 0;
};

// The fmt and data chunks of a RIFF/WAVE file; nullopt when it is not one.
std::optional<Wav> parse_wav(const std::vector<std::uint8_t>& bytes) {
  // Fields are little-endian; u32 joins two u16 reads.
  auto u16 = [&](std::size_t at) { return std::uint16_t(bytes[at] | bytes[at + 1] << 8); };
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(u16(at) | std::uint32_t(u16(at + 2)) << 16);
  };
  // A RIFF file opens with "RIFF", a 4-byte size and "WAVE", so anything shorter than 12 bytes is
  // not one.
  if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
      std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE") {
    return std::nullopt;
  }
  Wav wav;
  // Each chunk has an 8-byte header, its id and its size, and the loop stops once no full header
  // is left.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.begin() + at, bytes.begin() + at + 4);
    const std::uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      wav.format = u16(at + 8);
      wav.channels = u16(at + 10);
      wav.rate = u32(at + 12);
      // bits sits at 22 because byte rate and block align come between the rate and it.
      wav.bits = u16(at + 22);
    } else if (id == "data") {
      wav.data_bytes = size;
      // The walk ends at the data chunk, so chunks after it are never read, and a file without one
      // gives nullopt.
      return wav;
    }
    // Odd chunk sizes are followed by a pad byte: a 5-byte chunk at 12 puts the next one at 26.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

TEST(Bridge, InitialisesWithTheModuleAndItsDirectoriesFirstOnThePath) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  EXPECT_TRUE(tts_ready());
  const PythonEnv env = standin_env("/unused");
  // The source directory comes before the venv's site-packages, so an import finds the product's
  // tts_module ahead of any installed one.
  EXPECT_EQ(python_eval("__import__('sys').path[0]"), env.py_source_dir.string());
  EXPECT_EQ(python_eval("__import__('sys').path[1]"), env.site_packages.string());
  // Started without signal handlers and without writing bytecode.
  struct sigaction interrupt {};
  // A null new action only reads the current SIGINT disposition.
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &interrupt), 0);
  EXPECT_EQ(interrupt.sa_handler, SIG_DFL) << "Python installed its SIGINT handler";
  EXPECT_EQ(python_eval("__import__('sys').flags.dont_write_bytecode"), "1");
  EXPECT_EQ(python_eval("__import__('sys').executable"), "/usr/bin/python3.11");
  // The product's module, not a copy, and the stand-in model.
  EXPECT_EQ(python_eval("__import__('tts_module').__file__"),
            (env.py_source_dir / "tts_module.py").string());
  EXPECT_EQ(python_eval("__import__('kokoro').__file__"),
            (env.site_packages / "kokoro" / "__init__.py").string());

  // A later call answers from the cell, whatever bootstrap it names.
  RecordedApp other;
  // The bootstrap is given an empty PythonEnv; that the second app records no tts-init-phase
  // events shows it was never run.
  Bootstrap unused = [](App) { return prepared(PythonEnv{}); };
  auto again = run_to_end(other.app(), ensure_initialized_with(other.app(), std::move(unused)));
  EXPECT_TRUE(again);
  EXPECT_TRUE(other.events("tts-init-phase").empty());
}

TEST(Bridge, MissingModuleFileIsReportedBeforePythonIsTouched) {
  TempDir empty;
  PythonEnv env = standin_env(empty.path());
  // Only the source directory is changed; the error quotes the full path it looked for.
  env.py_source_dir = empty.path();
  auto status = initialize_pipeline_once(env);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "tts_module.py not found at \"" + empty.path().string() + "/tts_module.py\"");
}

TEST(Generation, SavesMonoSixteenBitSpeechWithItsSidecar) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  RecordedApp recorded;
  const App& app = recorded.app();
  const std::vector<std::string> texts = {
      "Hello from the test.",
      "Zwei Absätze: héllo wörld, ünïcode ✓.\n\n\nAnd a second paragraph.",
  };
  for (const std::string& text : texts) {
    TtsRequest request{text, "bf_emma", 1.25f};
    auto path = run_to_end(app, generate_and_save_audio(app, request));
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(fs::path(*path).parent_path(), recorded.data_dir() / "tts");
    // The file name is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
    // or b.
    EXPECT_THAT(fs::path(*path).filename().string(),
                ::testing::MatchesRegex(
                    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.wav"));

    auto bytes = read_tts_file(*path);
    ASSERT_TRUE(bytes);
    auto wav = parse_wav(*bytes);
    ASSERT_TRUE(wav) << "not a WAV file: " << *path;
    EXPECT_EQ(wav->format, 1);
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->rate, 24000u);
    EXPECT_EQ(wav->bits, 16);
    // Mono 16-bit at 24000 Hz is 48000 bytes a second, so half a second is 24000 bytes.
    EXPECT_GT(wav->data_bytes, 24000u * 2 / 2) << "less than half a second of speech";

    auto sidecar = parse_sidecar(read_text_file(sidecar_path(*path)));
    ASSERT_TRUE(sidecar);
    EXPECT_EQ(sidecar->text, text);
    EXPECT_EQ(sidecar->voice, "bf_emma");
    EXPECT_EQ(sidecar->speed, 1.25f);
    EXPECT_GT(sidecar->created_at, 1'600'000'000'000u);
  }
  // Nothing but clips and sidecars: no temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(recorded.data_dir() / "tts")) {
    EXPECT_THAT(entry.path().extension().string(), ::testing::AnyOf(".wav", ".json"))
        << entry.path();
  }
}

TEST(Generation, TextsWithoutSpeechAndUnknownVoicesFailWithThePythonError) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  RecordedApp recorded;
  const App& app = recorded.app();
  struct Case {
    std::string text, voice, error;
  };
  const std::vector<Case> cases = {
      {"", "af_heart", "Failed to generate speech: ValueError: No audio was generated"},
      {"   \t ", "af_heart", "Failed to generate speech: ValueError: No audio was generated"},
      {"\n\n\n", "af_heart", "Failed to generate speech: ValueError: No audio was generated"},
      // The empty voice names no voice; it is refused before Python is asked.
      {"Hello", "", "No voice given"},
  };
  // Blank texts reach Python and carry its ValueError; no failing case writes anything, not even
  // the tts directory.
  for (const Case& c : cases) {
    auto path = run_to_end(app, generate_and_save_audio(app, TtsRequest{c.text, c.voice, 1.0f}));
    ASSERT_FALSE(path) << "text " << ::testing::PrintToString(c.text);
    EXPECT_EQ(path.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(recorded.data_dir() / "tts")) << "nothing is saved for a failure";
}

// The echo's *args unpacking takes exactly three arguments, and its repr shows their Python types.
TEST(Generation, ArgumentsAndBytesCrossThePythonBoundaryIntact) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  ReplacedGenerateSpeech echo(
      "def generate_speech(*args):\n"
      "    text, voice, speed = args\n"
      "    head = repr((type(text).__name__, voice, type(speed).__name__, speed)).encode()\n"
      "    return head + b'|' + text.encode('utf-8')\n");
  RecordedApp recorded;
  const App& app = recorded.app();
  // Over 8 MiB of non-ASCII text, then a real NUL and "end", so neither crossing may stop at the
  // NUL.
  std::string huge;
  while (huge.size() < 8 * 1024 * 1024) huge += "Ünïcode ✓ and a NUL ";
  huge += std::string(1, '\0') + "end";
  auto audio = run_to_end(app, generate_audio(app, TtsRequest{huge, "am_adam", 1.5f}));
  ASSERT_TRUE(audio) << audio.error();
  const std::string expected = "('str', 'am_adam', 'float', 1.5)|" + huge;
  const std::string got(audio->begin(), audio->end());
  // Size and an 80-byte prefix first give a short failure message; the full comparison goes
  // through EXPECT_TRUE so gtest never prints both 8 MiB strings.
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(got.substr(0, 80), expected.substr(0, 80));
  EXPECT_TRUE(got == expected);
}

TEST(Generation, AudioStaysIntactWhileHeldAndItsPythonObjectIsReleasedAfterwards) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  // The module hands out one kept bytes object, so its reference count shows
  // how many references the bridge still holds.
  ReplacedGenerateSpeech kept(
      "_kept = bytes(range(256)) * 4096\n"
      "def generate_speech(t, v, s):\n"
      "    return _kept\n");
  RecordedApp recorded;
  const App& app = recorded.app();
  // sys.getrefcount counts its own argument too, and the baseline taken here includes that as
  // well.
  const auto references = [] {
    return std::stoi(python_eval("__import__('sys').getrefcount(_kept)"));
  };
  const int unheld = references();

  auto held = run_to_end(app, generate_audio(app, TtsRequest{"x", "af_heart", 1.0f}));
  ASSERT_TRUE(held) << held.error();
  // Twenty more generations must not pile up references to the same object.
  for (int i = 0; i < 20; ++i) {
    auto audio = run_to_end(app, generate_audio(app, TtsRequest{"x", "af_heart", 1.0f}));
    ASSERT_TRUE(audio) << audio.error();
  }
  // The held clip plus at most the last one, whose release waits for the next generation.
  EXPECT_LE(references(), unheld + 2);
  EXPECT_GE(references(), unheld + 1);
  ASSERT_EQ(held->size(), 256u * 4096u);
  EXPECT_EQ(held->data()[0], 0);
  // The 1 MiB of repeated 0..255 still reads correctly at both ends while held: index 1048575 is
  // 255.
  EXPECT_EQ(held->data()[256 * 4096 - 1], 255);

  // Dropping the held clip by assignment, then one more generation, leaves at most the newest
  // clip's reference.
  held = fail("dropped");
  ASSERT_TRUE(run_to_end(app, generate_audio(app, TtsRequest{"x", "af_heart", 1.0f})));
  EXPECT_LE(references(), unheld + 1);
}

TEST(Generation, MisbehavingModulesGiveTheirErrorTexts) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  RecordedApp recorded;
  const App& app = recorded.app();
  struct Case {
    std::string definition, error;
  };
  // Only bytes is taken: str, None and bytearray all fail the downcast. An exception whose __str__
  // raises gets a placeholder, a nested class keeps its qualified name, and a wrong signature
  // shows Python's own TypeError.
  const std::vector<Case> cases = {
      {"def generate_speech(t, v, s):\n    return 'RIFF'\n",
       "Failed to downcast to PyBytes: 'str' object cannot be converted to 'PyBytes'"},
      {"def generate_speech(t, v, s):\n    return None\n",
       "Failed to downcast to PyBytes: 'NoneType' object cannot be converted to 'PyBytes'"},
      {"def generate_speech(t, v, s):\n    return bytearray(b'RIFF')\n",
       "Failed to downcast to PyBytes: 'bytearray' object cannot be converted to 'PyBytes'"},
      {"class Unprintable(Exception):\n    def __str__(self):\n        raise RuntimeError('no')\n"
       "def generate_speech(t, v, s):\n    raise Unprintable()\n",
       "Failed to generate speech: Unprintable: <exception str() failed>"},
      {"class Outer:\n    class Inner(Exception):\n        pass\n"
       "def generate_speech(t, v, s):\n    raise Outer.Inner('deep')\n",
       "Failed to generate speech: Outer.Inner: deep"},
      {"def generate_speech(t, v):\n    return b''\n",
       "Failed to generate speech: TypeError: generate_speech() takes 2 positional arguments but 3 "
       "were given"},
  };
  for (const Case& c : cases) {
    // Each replacement is undone at the end of its iteration, before the next is installed.
    ReplacedGenerateSpeech replaced(c.definition);
    auto audio = run_to_end(app, generate_audio(app, TtsRequest{"x", "af_heart", 1.0f}));
    ASSERT_FALSE(audio) << c.definition;
    EXPECT_EQ(audio.error(), c.error);
  }
  {
    ReplacedGenerateSpeech subclass(
        "class Audio(bytes):\n    pass\n"
        "def generate_speech(t, v, s):\n    return Audio(b'RIFF....WAVE')\n");
    auto audio = run_to_end(app, generate_audio(app, TtsRequest{"x", "af_heart", 1.0f}));
    ASSERT_TRUE(audio) << audio.error();
    // A bytes subclass passes, with all 12 bytes.
    EXPECT_EQ(audio->size(), 12u);
  }
  // An import that fails names the module's import error.
  python_exec(
      "import sys\n_saved_module = sys.modules['tts_module']\nsys.modules['tts_module'] = None\n");
  // A None in sys.modules makes importing that name raise ModuleNotFoundError.
  auto audio = run_to_end(app, generate_audio(app, TtsRequest{"x", "af_heart", 1.0f}));
  // The module is restored before the assertions so a failure cannot break later tests.
  python_exec("import sys\nsys.modules['tts_module'] = _saved_module\n");
  ASSERT_FALSE(audio);
  EXPECT_THAT(audio.error(), StartsWith("Failed to import tts_module: ModuleNotFoundError: "));
}

// The ident in each reply comes from the Python side, not from these callers. If every Python
// thread keeps its state, the highest count per ident adds up to the number of calls: idents with
// 30 and 10 calls give 40. A thread state made afresh restarts at 1 and leaves the sum short.
TEST(Generation, EachWorkerThreadKeepsItsPythonThreadState) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  // A threading.local survives between calls only on the same thread state.
  ReplacedGenerateSpeech counting(
      "import threading\n_calls = threading.local()\n"
      "def generate_speech(t, v, s):\n"
      "    _calls.n = getattr(_calls, 'n', 0) + 1\n"
      "    return f'{threading.get_ident()} {_calls.n}'.encode()\n");
  RecordedApp recorded;
  const App& app = recorded.app();
  std::map<std::string, int> highest_per_thread;
  int total = 0;
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> callers;
    std::mutex mutex;
    for (int i = 0; i < 4; ++i) {
      callers.emplace_back([&] {
        auto audio = run_to_end(app, generate_audio(app, TtsRequest{"x", "af_heart", 1.0f}));
        ASSERT_TRUE(audio) << audio.error();
        const std::string reply(audio->begin(), audio->end());
        const auto space = reply.find(' ');
        // The map and the total are shared by the four callers of each round.
        std::lock_guard lock(mutex);
        int& highest = highest_per_thread[reply.substr(0, space)];
        highest = std::max(highest, std::stoi(reply.substr(space + 1)));
        ++total;
      });
    }
    for (auto& caller : callers) caller.join();
  }
  int counted = 0;
  for (const auto& [thread, highest] : highest_per_thread) counted += highest;
  EXPECT_EQ(counted, total) << "a call ran on a fresh thread state";
}

TEST(GenerateCommand, LogsTheRequestAsReceivedAndTheResolvedValues) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  RecordedApp recorded;
  const App& app = recorded.app();
  const CommandTable table = build_command_table();
  auto call = [&](nlohmann::json args) {
    // The promise lives on this frame, which works only because get() waits for the callback
    // before returning.
    std::promise<CommandResult> done;
    table.dispatch(app, "generate_tts", std::move(args),
                   [&](CommandResult result) { done.set_value(std::move(result)); });
    return done.get_future().get();
  };
  auto messages = [&] {
    std::vector<std::string> out;
    for (const auto& entry : recorded.events("log-entry")) {
      out.push_back(entry["level"].get<std::string>() + " " + entry["message"].get<std::string>());
    }
    return out;
  };

  // The request line shows the arguments as sent, a null voice and an absent speed both as None;
  // the success line shows what was used, the default voice and speed 1 in plain form.
  auto saved = call({{"text", "Hi"}, {"voice", nullptr}});
  ASSERT_TRUE(saved) << saved.error();
  const std::string path = saved->to_json().get<std::string>();
  EXPECT_THAT(messages(),
              ::testing::ElementsAre(
                  "Info TTS generation requested: voice=None, speed=None, text_len=2",
                  "Info TTS generation successful: file=" + path + ", voice=af_heart, speed=1"));

  AppSettings settings;
  settings.default_voice = "bm_lewis";
  settings.default_speed = 0.75f;
  app.state().replace_settings(settings);
  // A voice that names none is logged as it came, then refused.
  saved = call({{"text", "Quote \" and\nline"}, {"voice", "bf_\"x\""}, {"speed", 1}});
  ASSERT_FALSE(saved);
  // The text is 16 bytes: "Quote", two spaces, the quote, "and", the newline and "line". The
  // integer speed is logged as Some(1.0) and the voice with its quotes escaped; messages 0 and 1
  // belong to the first call.
  EXPECT_EQ(
      messages()[2],
      "Info TTS generation requested: voice=Some(\"bf_\\\"x\\\"\"), speed=Some(1.0), text_len=16");
  EXPECT_EQ(messages()[3], "Error TTS generation failed: " + saved.error());
  // With neither voice nor speed given, the settings' defaults are used; messages 4 and 5 are this
  // call's.
  saved = call({{"text", "x"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_THAT(messages()[5], ::testing::EndsWith(", voice=bm_lewis, speed=0.75"));

  // A blank text passes the command's checks and fails in Python, logged as messages 6 and 7.
  auto failed = call({{"text", " "}, {"speed", 1.25}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to generate speech: ValueError: No audio was generated");
  EXPECT_EQ(messages()[6],
            "Info TTS generation requested: voice=None, speed=Some(1.25), text_len=1");
  EXPECT_EQ(messages()[7], "Error TTS generation failed: " + failed.error());
}

// A window generation that names itself reports the segments spoken of its
// total as they are done; cancel_generation stops it while a segment is being
// spoken, and nothing is saved.
TEST(GenerateCommand, ReportsSegmentsSpokenAndACancelledOneSavesNothing) {
  ASSERT_TRUE(standin_ready()) << standin_ready().error();
  // Outlives the app: the cancelled segment's job may still be on the Python
  // worker when the command answers, and the app's end waits for that job.
  TempDir scratch;
  RecordedApp recorded;
  const App& app = recorded.app();
  const CommandTable table = build_command_table();
  auto call = [&](const std::string& name, nlohmann::json args) {
    // The promise is shared with the callback because the held call's future outlives this lambda,
    // and its callback runs only after the lambda has returned.
    auto done = std::make_shared<std::promise<CommandResult>>();
    auto answer = done->get_future();
    table.dispatch(app, name, std::move(args),
                   [done](CommandResult result) { done->set_value(std::move(result)); });
    return answer;
  };
  auto progress = [&] {
    std::vector<std::string> out;
    for (const auto& event : recorded.events("generation-progress")) {
      out.push_back(event["generationId"].get<std::string>() + " " +
                    std::to_string(event["done"].get<int>()) + "/" +
                    std::to_string(event["total"].get<int>()));
    }
    return out;
  };
  auto wavs = [&] {
    std::vector<fs::path> out;
    const auto dir = recorded.data_dir() / "tts";
    if (fs::exists(dir))
      for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".wav") out.push_back(entry.path());
    return out;
  };

  // The three-sentence text is reported as 3 segments: progress starts at 0/3 and rises once per
  // segment.
  auto saved =
      call("generate_tts", {{"text", "One. Two. Three."}, {"generationId", "card-1"}}).get();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_THAT(progress(),
              ::testing::ElementsAre("card-1 0/3", "card-1 1/3", "card-1 2/3", "card-1 3/3"));
  // The clip is one file with its sizes in the header.
  ASSERT_EQ(wavs().size(), 1u);
  auto bytes = read_tts_file(saved->to_json().get<std::string>());
  ASSERT_TRUE(bytes);
  auto wav = parse_wav(*bytes);
  ASSERT_TRUE(wav);
  // A 44-byte header with only fmt and data chunks: the data size is the rest of the file, and the
  // RIFF size in bytes 4 to 7 is the file less its first 8 bytes.
  EXPECT_EQ(wav->data_bytes, bytes->size() - 44);
  EXPECT_EQ(std::uint32_t((*bytes)[4] | (*bytes)[5] << 8 | (*bytes)[6] << 16 | (*bytes)[7] << 24),
            bytes->size() - 8);

  // The next generation is held in its second segment and cancelled there.
  const auto release = scratch.path() / "release";
  // segments_begun counts segments started across generations, so before + 2 is the second segment
  // of the next one.
  const int before = segments_begun();
  python_exec("import os\nos.environ['OSTREL_STANDIN_HOLD_SEGMENT'] = '" +
              std::to_string(before + 2) + "'\nos.environ['OSTREL_STANDIN_RELEASE_FILE'] = '" +
              release.string() + "'\n");
  auto held = call("generate_tts", {{"text", "Four. Five. Six."}, {"generationId", "card-2"}});
  // Both: the model is in the second segment and the first one was reported.
  while (segments_begun() < before + 2 || progress().back() != "card-2 1/3")
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Reached only after polling every 5 ms until the model is inside segment two and segment one
  // was reported, so the cancel lands mid-segment.
  auto cancelled = call("cancel_generation", {{"generationId", "card-2"}}).get();
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(cancelled->to_json(), true);
  // Writing the release file lets the held segment finish, after which the command answers with
  // the cancellation.
  std::ofstream(release).put('\n');
  auto outcome = held.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kGenerationCancelled);
  // The second segment is never reported as done.
  EXPECT_EQ(progress().back(), "card-2 1/3");
  EXPECT_EQ(wavs().size(), 1u) << "nothing saved for the cancelled one";
  EXPECT_EQ(recorded.events("log-entry").back()["message"], "TTS generation cancelled");
  // Cleared so later generations are not held.
  python_exec(
      "import os\ndel os.environ['OSTREL_STANDIN_HOLD_SEGMENT']\n"
      "del os.environ['OSTREL_STANDIN_RELEASE_FILE']\n");

  // A generation that is not running cannot be cancelled; a missing id is an error.
  auto none = call("cancel_generation", {{"generationId", "card-1"}}).get();
  ASSERT_TRUE(none);
  // card-1 has finished, so cancelling it answers false rather than an error.
  EXPECT_EQ(none->to_json(), false);
  EXPECT_FALSE(call("cancel_generation", nlohmann::json::object()).get());
}

}  // namespace
}  // namespace ostrel::testing
