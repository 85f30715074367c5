// Where the speech module comes from, and what the carried Python texts do
// when a real interpreter runs them (over the stand-in speech package).
#include "python_env/py_source_dir.h"

#include "env_fixtures.h"
#include "python_env/embedded_texts.h"
#include "support/process.h"
#include "support/text_format.h"

namespace ostrel {
namespace {

using namespace envtest;

// The py/ directory of the source tree, used as the reference copy for the fallback files and the
// embedded texts.
const fs::path kPySources = fs::path(OSTREL_SOURCE_DIR) / "py";

// SetUp clears the Python variables through isolate_python_variables and turns the development
// switch on, so working-directory candidates are searched unless a test changes it.
class PySourceDir : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_python_variables(env_);
    env_.set("OSTREL_DEV_TREE", "1");
  }

  // work sits two levels below root, so its parent root/tree is also searched as a candidate.
  fs::path work() const { return root_ / "tree" / "work"; }
  fs::path data() const { return root_ / "data"; }
  fs::path resources() const { return root_ / "resources"; }

  // A fresh App is built on every call, so each call sees the current environment and files.
  Result<fs::path> locate() {
    App app = make_app(data(), resources());
    return locate_py_source_dir(app, data());
  }

  TempDir root_;
  ScopedEnv env_;
  ConsoleCapture console_;
};

// Candidates come in order: cwd/py, cwd/src-shell/py, parent/py, parent/src-shell/py,
// resources/py. The fourth holds the module and wins over resources.
TEST_F(PySourceDir, PrintsTheCandidatesAndTakesTheFirstHoldingTheModule) {
  fs::create_directories(work());
  ScopedCwd in(work());
  write_text(root_ / "tree" / "src-shell" / "py" / "tts_module.py", "# development tree");
  write_text(resources() / "py" / "tts_module.py", "# resources");

  auto found = locate();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, root_ / "tree" / "src-shell" / "py");
  EXPECT_EQ(
      console_.lines(),
      (std::vector<std::string>{
          "🔍 Current working directory: " + quoted_path(work()),
          "🔍 Checking py source candidates: [" + quoted_path(work() / "py") + ", " +
              quoted_path(work() / "src-shell" / "py") + ", " + quoted_path(root_ / "tree" / "py") +
              ", " + quoted_path(root_ / "tree" / "src-shell" / "py") + ", " +
              quoted_path(resources() / "py") + "]",
          "✅ Found py source dir with tts_module.py: " +
              quoted_path(root_ / "tree" / "src-shell" / "py"),
      }));
  // A found candidate is used where it lies, so nothing is written and the data directory is never
  // created.
  EXPECT_FALSE(fs::exists(data()));
}

// Without the development switch the folder Ostrel is started from, and its
// parent, never decide which Python code runs.
TEST_F(PySourceDir, WorkingDirectoryCandidatesNeedTheDevelopmentSwitch) {
  fs::create_directories(work());
  ScopedCwd in(work());
  write_text(work() / "py" / "tts_module.py", "# planted here");
  write_text(root_ / "tree" / "py" / "tts_module.py", "# planted in the parent");
  // None of these values turns the switch on; the test only shows "1" doing so.
  for (const char* value : {"", "0", "yes"}) {
    SCOPED_TRACE(value);
    env_.set("OSTREL_DEV_TREE", value);
    // With no resources copy, the result is the fallback, even though cwd/py and the parent's py
    // hold the module.
    EXPECT_EQ(locate().value(), data() / "python-src");
    write_text(resources() / "py" / "tts_module.py", "# resources");
    // The snapshot's size indexes the first line printed by the next locate: the candidate list,
    // holding resources only, with no working-directory line before it.
    const auto lines = console_.lines();
    EXPECT_EQ(locate().value(), resources() / "py");
    EXPECT_EQ(console_.lines()[lines.size()],
              "🔍 Checking py source candidates: [" + quoted_path(resources() / "py") + "]");
    // Resources are removed so that each pass starts again from the fallback case.
    fs::remove_all(resources());
  }
  env_.unset("OSTREL_DEV_TREE");
  EXPECT_EQ(locate().value(), data() / "python-src");
  EXPECT_FALSE(console_.contains("Current working directory"));
  env_.set("OSTREL_DEV_TREE", "1");
  EXPECT_EQ(locate().value(), work() / "py");
}

// The check is for existence only: a directory named tts_module.py qualifies.
TEST_F(PySourceDir, AnyKindOfEntryNamedLikeTheModuleQualifies) {
  fs::create_directories(work() / "py" / "tts_module.py");
  ScopedCwd in(work());
  EXPECT_EQ(locate().value(), work() / "py");
}

// Both files are rewritten from the embedded texts on every fallback start, so hand edits there
// are lost, as the last step shows.
TEST_F(PySourceDir, FallbackIsWrittenFromTheCarriedTextsOnEveryStart) {
  fs::create_directories(work());
  ScopedCwd in(work());
  auto created = locate();
  ASSERT_TRUE(created) << created.error();
  const fs::path fallback = data() / "python-src";
  EXPECT_EQ(*created, fallback);
  EXPECT_EQ(read_text(fallback / "tts_module.py"), read_text(kPySources / "tts_module.py"));
  EXPECT_EQ(read_text(fallback / "tts.py"), read_text(kPySources / "tts.py"));
  const auto lines = console_.lines();
  // Four lines are printed: working directory, candidates, the not-found notice, and the created
  // path.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "🔍 No existing py source dir with tts_module.py found, creating fallback");
  EXPECT_EQ(lines[3], "✅ Created fallback py source dir: " + quoted_path(fallback));

  write_text(fallback / "tts_module.py", "# edited by hand");
  ASSERT_TRUE(locate());
  EXPECT_EQ(read_text(fallback / "tts_module.py"), read_text(kPySources / "tts_module.py"));
}

TEST_F(PySourceDir, FallbackFailuresNameTheirStep) {
  fs::create_directories(work());
  ScopedCwd in(work());
  write_text(root_ / "a-file", "");
  App app = make_app(data(), resources());
  // Passing a regular file as the data directory fails at the first step, creating python-src,
  // with error 20.
  EXPECT_EQ(locate_py_source_dir(app, root_ / "a-file").error(),
            "Create python-src failed: Not a directory (os error 20)");

  // A directory where a file must go makes that write fail with error 21, and the message names
  // the file.
  fs::create_directories(data() / "python-src" / "tts.py");
  EXPECT_EQ(locate().error(), "Write tts.py failed: Is a directory (os error 21)");
  fs::remove_all(data() / "python-src");
  fs::create_directories(data() / "python-src" / "tts_module.py" / "x");
  // The fallback is not a candidate, so the directory there is written over and fails.
  EXPECT_EQ(locate().error(), "Write tts_module.py failed: Is a directory (os error 21)");
}

// The embedded copies must match py/ byte for byte, or the fallback would differ from the tree.
TEST(CarriedPythonTexts, EmbeddedTextsAreTheFilesOfPy) {
  EXPECT_EQ(embedded_py::get("tts_module.py"), read_text(kPySources / "tts_module.py"));
  EXPECT_EQ(embedded_py::get("tts.py"), read_text(kPySources / "tts.py"));
}

// Runs Debian's interpreter with the stand-in speech package and py/ first on
// the path; captures standard output, or standard error alone when asked.
CapturedRun run_python(const std::vector<std::string>& args, bool error_output = false) {
  // In the sh -c script, $0 is the interpreter and "$@" the arguments. "2>&1 >/dev/null" applies
  // in order: stderr first joins the captured stdout, then stdout alone goes to /dev/null.
  std::vector<std::string> shell_args = {
      "-c", error_output ? "exec \"$0\" \"$@\" 2>&1 >/dev/null" : "exec \"$0\" \"$@\"",
      kSystemPython.string()};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  ProcessCommand command{
      .program = "/bin/sh",
      .args = shell_args,
      .env_remove = {"PYTHONHOME"},
      .env_set = {{"PYTHONPATH", (fs::path(OSTREL_TEST_FIXTURES) / "standin_model").string() + ":" +
                                     kPySources.string()},
                  {"PYTHONDONTWRITEBYTECODE", "1"}}};
  auto run = run_process_captured(command);
  EXPECT_TRUE(run) << run.error();
  // If the start fails, an empty CapturedRun is returned, so the callers' checks fail on content
  // instead of stopping.
  return run.value_or(CapturedRun{});
}

// Three blank lines separate two segments; the joined WAV has exactly the frames of both parts.
// Text of line breaks only produces no audio.
TEST(CarriedPythonTexts, ModuleJoinsSegmentsIntoOneMonoWavAndRefusesSilence) {
  const auto run = run_python({"-c", R"(
import io, soundfile as sf, tts_module
assert tts_module._model is None
assert tts_module.initialize_pipeline() is True
first = tts_module._pipelines['a']
assert tts_module.initialize_pipeline() is True and tts_module._pipelines['a'] is first
one = sf.read(io.BytesIO(tts_module.generate_speech("Hello there.", "af_heart", 1.0)))[0]
two = sf.read(io.BytesIO(tts_module.generate_speech("Good morning.", "af_heart", 1.0)))[0]
wav = tts_module.generate_speech("Hello there.\n\n\nGood morning.", "af_heart", 1.0)
assert type(wav) is bytes
info = sf.info(io.BytesIO(wav))
print(info.samplerate, info.channels, info.subtype, info.frames == len(one) + len(two))
try:
    tts_module.generate_speech("\n\n\n", "af_heart", 1.0)
except ValueError as error:
    print("ValueError:", error)
)"});
  EXPECT_TRUE(run.status.success()) << describe_exit_status(run.status);
  // The initialization messages appear once even though initialize_pipeline is called twice; the
  // second call reuses the 'a' pipeline.
  EXPECT_EQ(run.output,
            "Initializing Kokoro pipeline...\nPipeline initialized!\n"
            "24000 1 PCM_16 True\nValueError: No audio was generated\n");
}

// Each language has its own pipeline over the one model; a blend mixes the
// voices' style vectors by weight and speaks in its first voice's language,
// whose pipeline loads them all: no other language's pipeline is built.
TEST(CarriedPythonTexts, ModuleSpeaksEachVoiceInItsLanguageAndMixesBlends) {
  // With weights 3 and 1, the mixed vector must equal (3 × bella + emma) / 4.
  const auto run = run_python({"-c", R"py(
import io, numpy as np, soundfile as sf, tts_module
tts_module.initialize_pipeline()
pipeline, mixed = tts_module._voice("af_bella(3)+bf_emma(1)")
bella = np.asarray(tts_module._pipelines['a'].load_voice('af_bella'))
emma = np.asarray(tts_module._pipelines['a'].load_voice('bf_emma'))
print(pipeline.lang_code, sorted(tts_module._pipelines),
      np.allclose(np.asarray(mixed), (3 * bella + emma) / 4))
print(len({id(p.model) for p in tts_module._pipelines.values()}))
print(tts_module._voice("ef_dora") == (tts_module._pipelines['e'], "ef_dora"))
# Streamed blocks are the samples of the WAV, as float32 bytes.
blocks = list(tts_module.stream_speech("Hello there.\nGood morning.", "bf_emma", 1.0))
wav = sf.read(io.BytesIO(tts_module.generate_speech("Hello there.\nGood morning.", "bf_emma", 1.0)),
              dtype='float32')[0]
samples = np.frombuffer(b"".join(blocks), dtype='<f4')
print(len(blocks), all(type(b) is bytes for b in blocks), len(samples) == len(wav),
      np.abs(samples - wav).max() < 1e-4)
for voice in ["xx_none", "", "af_bella(0)+af_sky", "af_bella(x)"]:
    try:
        tts_module.generate_speech("Hi.", voice, 1.0)
    except ValueError as error:
        print("ValueError:", error)
)py"});
  EXPECT_TRUE(run.status.success()) << describe_exit_status(run.status);
  // "a ['a'] True" shows the blend speaks in af_bella's language with only pipeline 'a' built. "1"
  // shows every pipeline shares one model. "2" is one streamed block per text line.
  EXPECT_EQ(run.output,
            "Initializing Kokoro pipeline...\nPipeline initialized!\n"
            "a ['a'] True\n1\nTrue\n2 True True True\n"
            "ValueError: Unknown voice: 'xx_none'\nValueError: Unknown voice: ''\n"
            "ValueError: Invalid weight in voice: 'af_bella(0)+af_sky'\n"
            "ValueError: Invalid weight in voice: 'af_bella(x)'\n");
}

TEST(CarriedPythonTexts, ScriptWritesWavToStandardOutputOrExplainsItself) {
  const fs::path script = kPySources / "tts.py";
  const auto spoken = run_python({script.string(), "Hello.", "am_adam", "1.5"});
  EXPECT_TRUE(spoken.status.success());
  EXPECT_TRUE(spoken.output.starts_with("RIFF")) << spoken.output.substr(0, 64);
  // Bytes 8 to 11 of a RIFF WAV header are "WAVE".
  EXPECT_EQ(spoken.output.substr(8, 4), "WAVE");

  // With a single argument, the usage text goes to standard output and the exit status is 1.
  const auto usage = run_python({script.string(), "only text"});
  EXPECT_EQ(usage.status.code, 1);
  EXPECT_EQ(usage.output, "Usage: python tts.py <text> <voice> <speed>\n");

  // Here error_output is true, so only the script's standard error is captured.
  const auto failed = run_python({script.string(), "\n", "af_heart", "1"}, true);
  EXPECT_EQ(failed.status.code, 1);
  EXPECT_EQ(failed.output, "Error: No audio was generated\n");
}

}  // namespace
}  // namespace ostrel
