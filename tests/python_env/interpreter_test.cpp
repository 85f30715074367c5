// Version check, tree search and command runner against real child processes.
#include "python_env/interpreter.h"

#include "env_fixtures.h"
#include "support/text_format.h"

namespace ostrel {
namespace {

using namespace envtest;

// One row of the version table: the label also names the subdirectory the fake interpreter is
// written into, so the cases never overwrite one another.
struct VersionCase {
  const char* label;
  Answer answer;
  // The expected error with {path} standing for the quoted interpreter path; empty for success.
  std::string error;
};

// The silent case shows an empty version between "found" and "at", which leaves two spaces. A
// non-zero exit or a signal is reported through the exit status text instead of a version.
TEST(CheckPythonVersion, JudgesWhatTheInterpreterAnswers) {
  const std::vector<VersionCase> cases = {
      {"required", Answer::Required, ""},
      {"older", Answer::Old, "Python " + kRequired + " required, found 3.9 at {path}"},
      {"silent", Answer::Nothing, "Python " + kRequired + " required, found  at {path}"},
      {"failing", Answer::Fails, "Python version check failed with status exit status: 3"},
      {"killed", Answer::Killed, "Python version check failed with status signal: 9 (SIGKILL)"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path python = fake_python(dir / c.label / "python3", c.answer);
    auto checked = check_python_version(python);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
      continue;
    }
    ASSERT_FALSE(checked);
    std::string expected = c.error;
    // Only the first {path} is replaced; 6 is the length of "{path}", and quoted_path supplies the
    // same quoting the checker uses.
    if (auto at = expected.find("{path}"); at != std::string::npos) {
      expected.replace(at, 6, quoted_path(python));
    }
    EXPECT_EQ(checked.error(), expected);
  }
}

// The fake script records what it receives, so this test checks how the check is invoked and not
// just its verdict.
TEST(CheckPythonVersion, RunsTheVersionProgramWithEmptyInputAndTrimsUnicodeSpace) {
  TempDir dir;
  // Records its arguments and whether anything arrives on standard input, then
  // answers with surrounding no-break spaces and a line break.
  const fs::path python = write_script(dir / "python3", "printf '%s\\n' \"$#\" \"$1\" \"$2\" > '" +
                                                            (dir / "args").string() +
                                                            "'\n"
                                                            "cat > '" +
                                                            (dir / "stdin").string() +
                                                            "'\n"
                                                            "printf '\\302\\240" +
                                                            kRequired + "\\n\\302\\240\\n'\n");
  auto checked = check_python_version(python);
  EXPECT_TRUE(checked) << checked.error();
  // The args file holds $#, then $1, then $2, one per line. "2\n-c\n<program>\n" therefore shows
  // exactly two arguments: -c and the program text.
  EXPECT_EQ(read_text(dir / "args"), std::string("2\n-c\n") + kVersionProgram + "\n");
  // Pins the program's length, so any edit to its text shows up here as well as in the line above.
  EXPECT_EQ(std::string(kVersionProgram).size(), 71u);
  // An empty file means cat saw end of input at once: the child was given empty standard input
  // rather than anything inherited.
  EXPECT_EQ(read_text(dir / "stdin"), "");
}

TEST(CheckPythonVersion, ReportsAnInterpreterThatCannotStart) {
  TempDir dir;
  // A start failure is worded differently from a failing status: "Failed to check python version:"
  // followed by the OS message and its number as "(os error N)".
  auto missing = check_python_version(dir / "nowhere" / "python3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Failed to check python version: No such file or directory (os error 2)");

  // The file exists but has no execute permission, so starting it fails with error 13 instead of
  // 2.
  write_text(dir / "plain", "not a program");
  auto not_executable = check_python_version(dir / "plain");
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(),
            "Failed to check python version: Permission denied (os error 13)");
}

// Depends on kSystemPython reporting the required version.
TEST(CheckPythonVersion, TheRealInterpreterPasses) {
  auto checked = check_python_version(kSystemPython);
  EXPECT_TRUE(checked) << checked.error();
}

// Both "python3" and "python" count as matches, but only by exact file name.
TEST(FindPythonBinary, SearchesTheTreeByExactName) {
  TempDir dir;
  // Only a directory called python3: descended into, never returned.
  fs::create_directories(dir / "only-dir" / "python3" / "empty");
  // A directory named python3 is walked into but cannot be the answer, and nothing below it
  // matches.
  EXPECT_EQ(find_python_binary(dir / "only-dir"), std::nullopt);

  // A versioned name and other capitalisation do not match.
  write_text(dir / "versioned" / "bin" / "python3.10", "");
  write_text(dir / "versioned" / "bin" / "Python3", "");
  EXPECT_EQ(find_python_binary(dir / "versioned"), std::nullopt);
  write_text(dir / "versioned" / "bin" / "python3", "");
  EXPECT_EQ(find_python_binary(dir / "versioned"), dir / "versioned" / "bin" / "python3");

  // The files of a directory come before anything below it.
  write_text(dir / "shallow" / "deep" / "er" / "python3", "");
  // "python" in the top directory beats "python3" three levels down: each level's files are
  // checked before its subdirectories.
  write_text(dir / "shallow" / "python", "");
  EXPECT_EQ(find_python_binary(dir / "shallow"), dir / "shallow" / "python");

  // A link named python3 matches by its name; a link to a directory is followed.
  write_text(dir / "target" / "real-interpreter", "");
  fs::create_directories(dir / "linked" / "bin");
  // The link's own name decides the match; the target's name is irrelevant.
  fs::create_symlink(dir / "target" / "real-interpreter", dir / "linked" / "bin" / "python3");
  EXPECT_EQ(find_python_binary(dir / "linked"), dir / "linked" / "bin" / "python3");
  write_text(dir / "elsewhere" / "bin" / "python", "");
  fs::create_directories(dir / "via-link");
  // The directory link is followed, and the returned path keeps the link's path rather than the
  // resolved target.
  fs::create_directory_symlink(dir / "elsewhere", dir / "via-link" / "runtime");
  EXPECT_EQ(find_python_binary(dir / "via-link"), dir / "via-link" / "runtime" / "bin" / "python");

  // A missing root gives nullopt, not an error.
  EXPECT_EQ(find_python_binary(dir / "does-not-exist"), std::nullopt);
}

// Three cycles: back to a from inside b, a/up pointing to "..", and b/self pointing to ".". The
// search must still end.
TEST(FindPythonBinary, EndsOnSymbolicLinkCycles) {
  TempDir dir;
  fs::create_directories(dir / "a" / "b");
  fs::create_directory_symlink(dir / "a", dir / "a" / "b" / "back-to-a");
  fs::create_directory_symlink("..", dir / "a" / "up");
  fs::create_directory_symlink(".", dir / "a" / "b" / "self");
  EXPECT_EQ(find_python_binary(dir / "a"), std::nullopt);

  write_text(dir / "a" / "b" / "python3", "");
  // Only the file name is compared, because the cycles give several routes to the same file.
  EXPECT_EQ(find_python_binary(dir / "a").value().filename(), "python3");
}

// The label passed to run_cmd is inserted into both error forms.
TEST(RunCmd, ReportsStartFailuresAndExitStatus) {
  TempDir dir;
  const fs::path ok = write_script(dir / "ok", "exit 0\n");
  const fs::path fails = write_script(dir / "fails", "exit 1\n");
  // The script kills itself with SIGTERM, which is signal 15 in the expected text.
  const fs::path killed = write_script(dir / "killed", "kill -TERM $$\n");

  EXPECT_TRUE(run_cmd({.program = ok}, "tool"));
  EXPECT_EQ(run_cmd({.program = fails}, "pip upgrade").error(),
            "pip upgrade failed with status exit status: 1");
  EXPECT_EQ(run_cmd({.program = killed}, "pip upgrade").error(),
            "pip upgrade failed with status signal: 15 (SIGTERM)");
  EXPECT_EQ(run_cmd({.program = dir / "missing"}, "pip install requirements").error(),
            "Failed to run pip install requirements: No such file or directory (os error 2)");
}

// ScopedEnv changes this process's environment. env_remove then drops a variable for the child
// only, and env_set both adds and overrides.
TEST(RunCmd, ChildSharesTheConsoleAndGetsTheEnvironmentChanges) {
  TempDir dir;
  ScopedEnv env;
  env.set("OSTREL_TEST_REMOVED", "present").set("OSTREL_TEST_KEPT", "kept");
  // The child writes to the inherited standard output, which is why the capture sees its echo.
  ConsoleCapture console;
  const fs::path script = write_script(dir / "show-env",
                                       "echo \"removed=${OSTREL_TEST_REMOVED-unset} "
                                       "kept=$OSTREL_TEST_KEPT added=$OSTREL_TEST_ADDED\"\n"
                                       "echo 'on stderr' >&2\n");
  ProcessCommand command{
      .program = script,
      .env_remove = {"OSTREL_TEST_REMOVED"},
      .env_set = {{"OSTREL_TEST_ADDED", "new"}, {"OSTREL_TEST_KEPT", "replaced"}}};
  ASSERT_TRUE(run_cmd(command, "show"));
  EXPECT_TRUE(console.has_line("removed=unset kept=replaced added=new")) << console.text();
}

// PATH order: a missing directory, a non-executable file, a directory named python3, then two real
// fakes. Only the first executable regular file counts.
TEST(FindOnSearchPath, TakesTheFirstExecutableFileInPathOrder) {
  TempDir dir;
  ScopedEnv env;
  write_text(dir / "plain" / "python3", "not executable");
  fs::create_directories(dir / "dir-named" / "python3");
  const fs::path first = fake_python(dir / "first" / "python3");
  fake_python(dir / "second" / "python3");
  env.set("PATH", (dir / "none").string() + ":" + (dir / "plain").string() + ":" +
                      (dir / "dir-named").string() + ":" + (dir / "first").string() + ":" +
                      (dir / "second").string());
  EXPECT_EQ(find_on_search_path("python3"), first);

  // With no match anywhere on PATH, the result is nullopt.
  env.set("PATH", (dir / "none").string());
  EXPECT_EQ(find_on_search_path("python3"), std::nullopt);
}

}  // namespace
}  // namespace ostrel
