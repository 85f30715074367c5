// The virtual environment and the requirements marker: a real `-m venv` and
// real pip against wheels the test builds (no network), plus scripted
// interpreters where the exact calls matter.
#include "python_env/venv.h"

#include <cctype>
#include <set>

#include "env_fixtures.h"
#include "support/process.h"
#include "support/sha256.h"
#include "support/text_format.h"

namespace ostrel {
namespace {

using namespace envtest;

// Tests the Python environment setup against its two inputs: the requirement text built into the
// program and the interpreter that runs it. The text tests compare the embedded pinned and locked
// lists byte for byte with the files under py/ and check their shape. VenvCreation and
// RequirementsCalls run ensure_venv and ensure_requirements on a fresh App against scripted
// interpreters, so exact arguments, environment variables and error strings can be checked.
// RealPip builds one environment per suite with the system interpreter and installs wheels built
// by the test, with index lookups turned off, so the marker logic is also shown against real pip.
TEST(Requirements, DigestIsTheSha256OfThePinnedText) {
  EXPECT_EQ(hash_requirements("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The embedded list must equal this file exactly, so the two cannot drift apart.
  const std::string file = read_text(fs::path(OSTREL_SOURCE_DIR) / "py" / "requirements.txt");
  const std::string pinned(pinned_requirements());
  ASSERT_FALSE(file.empty());
  // The file is kept without a final line feed, so `sha256sum` of it prints the digest.
  EXPECT_EQ(pinned, file);
  EXPECT_FALSE(pinned.ends_with("\n"));
  // hash_requirements is checked against the general sha256_hex, so the marker digest is the plain
  // digest of the file with nothing added.
  EXPECT_EQ(hash_requirements(pinned), sha256_hex(file));

  std::vector<std::string> lines;
  std::istringstream in(pinned);
  // getline also yields a last line that has no line feed, so seven lines here means seven
  // requirements and no trailing empty entry.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "kokoro==0.9.4");
  // Kokoro's grapheme-to-phoneme extras for the Japanese and Mandarin voices.
  EXPECT_EQ(lines[1], "misaki[ja,zh]==0.9.4");
  EXPECT_EQ(lines[2], "numpy==1.26.4");
  EXPECT_EQ(lines[3], "soundfile==0.13.1");
  EXPECT_EQ(lines[4], "torch==2.7.0");
  EXPECT_EQ(lines[5], "spacy==3.8.0");
  // Only the start and end of the direct wheel URL are pinned, so the host path between them may
  // change.
  EXPECT_TRUE(lines[6].starts_with("en_core_web_sm @ https://")) << lines[6];
  EXPECT_TRUE(lines[6].ends_with("/en_core_web_sm-3.8.0/en_core_web_sm-3.8.0-py3-none-any.whl"));
}

// The Linux locks as the executable carries them: every package pinned with a
// hash, no index but PyPI, and the two builds differing in PyTorch alone.
TEST(Requirements, LocksPinEveryPackageByHashAndDifferOnlyInTorch) {
  // Heads are kept in a set, so comparing two locks ignores the order of their requirements.
  struct Lock {
    std::string text;
    std::set<std::string> heads;  // the first line of each requirement
  };
  // Checks one embedded lock against its file and its pip options, then collects the head line of
  // each requirement.
  auto read_lock = [](TorchBuild build, const char* file) {
    Lock lock{std::string(locked_requirements(build)), {}};
    EXPECT_EQ(lock.text, read_text(fs::path(OSTREL_SOURCE_DIR) / "py" / "lock" / file));
    // "--only-binary :all:" after a "--no-binary" would clear it in pip.
    const auto only_binary = lock.text.find("\n--only-binary :all:\n");
    EXPECT_NE(only_binary, std::string::npos) << file;
    // If there is no --no-binary line, find returns npos and any real position is less than it, so
    // the check passes.
    EXPECT_LT(only_binary, lock.text.find("\n--no-binary ")) << file;
    EXPECT_NE(lock.text.find("\n--require-hashes\n"), std::string::npos) << file;
    // None of these options may start a line, which leaves pip's default index as the only source.
    for (const char* index : {"--index-url", "--extra-index-url", "--find-links", "-i "}) {
      EXPECT_EQ(lock.text.find("\n" + std::string(index)), std::string::npos) << file << index;
    }
    std::istringstream in(lock.text);
    std::string head;
    // Starts true so that the first head has no earlier requirement to check; each later head
    // checks that the previous requirement had a hash line.
    bool hashed = true;
    for (std::string line; std::getline(in, line);) {
      // A requirement head starts with a letter or digit, while option lines start with '-' and
      // continuation lines with spaces, so only heads reset the hash flag.
      if (!line.empty() && std::isalnum(static_cast<unsigned char>(line[0]))) {
        EXPECT_TRUE(hashed) << file << ": " << head;
        head = line;
        hashed = false;
        lock.heads.insert(line);
      }
      // Hash lines are continuations of the current head; any one of them marks that requirement
      // as hashed, even if it sits on the head line itself.
      if (line.find("--hash=sha256:") != std::string::npos) hashed = true;
    }
    // The loop only checks a requirement when the next head appears, so the last requirement is
    // checked here.
    EXPECT_TRUE(hashed) << file << ": " << head;
    return lock;
  };
  const Lock cpu = read_lock(TorchBuild::Cpu, "linux-cpu.txt");
  const Lock cuda = read_lock(TorchBuild::Cuda, "linux-cuda.txt");
  // The Unchanged build gives back the unlocked pinned list.
  EXPECT_EQ(std::string(locked_requirements(TorchBuild::Unchanged)), pinned_requirements());

  // Heads that may appear only in the CUDA lock: torch itself, triton and the nvidia- packages.
  auto cuda_only = [](const std::string& head) {
    return head.starts_with("torch") || head.starts_with("triton==") || head.starts_with("nvidia-");
  };
  std::set<std::string> shared;
  for (const auto& head : cuda.heads) {
    if (!cuda_only(head)) shared.insert(head);
  }
  // More than 100 shared heads keeps the later equality from passing on nearly empty sets.
  EXPECT_GT(shared.size(), 100u);
  // A head is the whole first line, so it keeps the trailing backslash that continues it onto its
  // hash lines.
  EXPECT_TRUE(cuda.heads.contains("torch===2.7.0 \\"));
  std::set<std::string> cpu_rest;
  std::string cpu_torch;
  for (const auto& head : cpu.heads) {
    // The CPU torch comes from a URL, so it is set aside; the rest must equal the shared set
    // exactly, which also means the CPU lock has no triton or nvidia- entries.
    if (head.starts_with("torch"))
      cpu_torch = head;
    else
      cpu_rest.insert(head);
  }
  EXPECT_EQ(cpu_rest, shared);
  EXPECT_TRUE(
      cpu_torch.starts_with("torch @ https://download.pytorch.org/whl/cpu/torch-2.7.0%2Bcpu-"))
      << cpu_torch;
  EXPECT_EQ(torch_build_for(false), TorchBuild::Cpu);
  EXPECT_EQ(torch_build_for(true), TorchBuild::Cuda);
}

// Each test gets a temporary root, its own environment variables and a captured console, all
// released when the test ends.
class VenvCreation : public ::testing::Test {
 protected:
  void SetUp() override { isolate_python_variables(env_); }

  // Builds a new App on each call and waits on ensure_venv through run_on, so repeated calls in
  // one test share only what is on disk.
  Result<fs::path> ensure(const RuntimeInfo& runtime) {
    App app = make_app(root_ / "data", root_ / "resources");
    return run_on(app, ensure_venv(app.blocking_pool(), venv(), runtime));
  }
  fs::path venv() const { return root_ / "data" / "python-env"; }

  TempDir root_;
  ScopedEnv env_;
  ConsoleCapture console_;
};

TEST_F(VenvCreation, ManagedRuntimeCreatesWithItsHomeOthersWithoutAny) {
  // Both variables are set so the logs can show that creation does not pass on the values the app
  // itself started with.
  env_.set("PYTHONHOME", "/somewhere/the/app/was/started/with");
  env_.set("PYTHONPATH", "/also/removed");
  const fs::path python = fake_python(root_ / "managed" / "bin" / "python3");
  auto created = ensure({python, root_ / "managed", true});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(*created, venv() / "bin" / "python");
  // The scripted interpreter logs the PYTHONHOME it saw; for a managed runtime that is the
  // runtime's own home.
  EXPECT_EQ(read_text(python.string() + ".venv-log"), (root_ / "managed").string() + "\n");
  EXPECT_EQ(console_.lines(),
            std::vector<std::string>{"🐍 Creating virtual environment at " + quoted_path(venv())});

  // Removing the environment makes the second call create it again instead of reusing it.
  fs::remove_all(venv());
  const fs::path system = fake_python(root_ / "system" / "python3");
  ASSERT_TRUE(ensure({system, std::nullopt, false}));
  // "unset" shows that an interpreter without a home gets no PYTHONHOME at all.
  EXPECT_EQ(read_text(system.string() + ".venv-log"), "unset\n");
}

TEST_F(VenvCreation, ExistingEnvironmentIsReusedWhateverCreatedIt) {
  // Any file at bin/python counts as an existing environment, whatever it holds.
  write_text(venv() / "bin" / "python", "made by someone else");
  const fs::path python = fake_python(root_ / "other" / "python3", Answer::Old);
  auto reused = ensure({python, std::nullopt, false});
  ASSERT_TRUE(reused) << reused.error();
  EXPECT_EQ(*reused, venv() / "bin" / "python");
  // No log file means the interpreter was never run.
  EXPECT_FALSE(fs::exists(python.string() + ".venv-log"));
  EXPECT_EQ(console_.text(), "");
}

TEST_F(VenvCreation, FailuresNameTheirStep) {
  // A nonzero exit from creation is reported with its status.
  const fs::path failing = write_script(root_ / "failing" / "python3", "exit 4\n");
  EXPECT_EQ(ensure({failing, std::nullopt, false}).error(),
            "Venv creation failed with status exit status: 4");
  // The script exits 0 but creates nothing, so the check for the environment's python after
  // creation fails.
  const fs::path lazy = write_script(root_ / "lazy" / "python3", "exit 0\n");
  EXPECT_EQ(ensure({lazy, std::nullopt, false}).error(), "Venv python not found after creation");
  // A missing interpreter fails at spawn, and the error carries the OS message and error number.
  EXPECT_EQ(ensure({root_ / "absent" / "python3", std::nullopt, false}).error(),
            "Failed to spawn venv creation: No such file or directory (os error 2)");
}

// Scripted environment interpreter: every pip call is logged with the
// variables it sees, and the requirements file it is handed is copied.
class RequirementsCalls : public ::testing::Test {
 protected:
  // The script logs each call's arguments and environment, copies the last argument when -r is
  // present, and exits with FAIL_UPGRADE for upgrade calls or FAIL_INSTALL for others, each
  // defaulting to 0.
  void SetUp() override {
    isolate_python_variables(env_);
    // These are set so that "unset" in the log proves ensure_requirements clears them for pip.
    env_.set("PYTHONHOME", "/app/home").set("PYTHONPATH", "/app/path");
    // The `for last; do :; done` loop leaves the final argument in $last, which with -r is the
    // requirements file.
    venv_python_ = write_script(
        root_ / "venv" / "bin" / "python",
        "log='" + (root_ / "calls.log").string() +
            "'\n"
            "echo \"$*\" >> \"$log\"\n"
            "echo \"home=${PYTHONHOME-unset} path=${PYTHONPATH-unset} cache=$PIP_CACHE_DIR "
            "input=$PIP_NO_INPUT check=$PIP_DISABLE_PIP_VERSION_CHECK utf8=$PYTHONUTF8\" >> "
            "\"$log\"\n"
            "for last; do :; done\n"
            "case \"$*\" in *' -r '*) cp \"$last\" '" +
            (root_ / "handed-requirements").string() +
            "';; esac\n"
            "case \"$*\" in *upgrade*) exit ${FAIL_UPGRADE:-0};; esac\n"
            "exit ${FAIL_INSTALL:-0}\n");
  }

  Status ensure(const std::string& requirements) {
    App app = make_app(root_ / "data", root_ / "resources");
    return run_on(app,
                  ensure_requirements(app.blocking_pool(), cache(), venv_python_, requirements));
  }
  fs::path cache() const { return root_ / "data" / "python-cache"; }
  fs::path marker() const { return cache() / "requirements.sha256"; }
  std::string calls() const { return read_text(root_ / "calls.log"); }
  // Requirement files are written into the cache directory under names starting with .tmp; none
  // may remain after any call.
  void expect_no_temp_files() const {
    for (const auto& name : list_names(cache())) EXPECT_FALSE(name.starts_with(".tmp")) << name;
  }

  TempDir root_;
  ScopedEnv env_;
  fs::path venv_python_;
};

TEST_F(RequirementsCalls, UpgradesPipThenInstallsTheListThenWritesTheMarker) {
  // Two lines with no final line feed, the second a direct URL requirement, to show the text
  // reaches pip unchanged.
  const std::string requirements = "alpha==1\nbeta @ https://example.invalid/beta.whl";
  ASSERT_TRUE(ensure(requirements));
  // pip runs with PYTHONHOME and PYTHONPATH removed, its cache in cache(), prompts and version
  // checks off, and UTF-8 mode on.
  const std::string env_line =
      "home=unset path=unset cache=" + cache().string() + " input=1 check=1 utf8=1\n";
  const std::string log = calls();
  // The upgrade of pip and wheel runs first and the install second; the match stops at ".tmp"
  // because the rest of the file name varies.
  EXPECT_TRUE(log.starts_with("-m pip install --upgrade pip wheel\n" + env_line +
                              "-m pip install --no-warn-script-location --progress-bar off -r " +
                              cache().string() + "/.tmp"))
      << log;
  EXPECT_TRUE(log.ends_with("\n" + env_line));
  // The file handed to pip holds exactly the requirements, with no line feed added.
  EXPECT_EQ(read_text(root_ / "handed-requirements"), requirements);
  // The marker holds the bare digest and is written only after the install succeeded.
  EXPECT_EQ(read_text(marker()), hash_requirements(requirements));
  expect_no_temp_files();
}

TEST_F(RequirementsCalls, MarkerDecidesWhetherPipRuns) {
  const std::string requirements = "alpha==1";
  const std::string digest = hash_requirements(requirements);
  struct Case {
    const char* label;
    std::optional<std::string> marker;
    bool installs;
  };
  // The digest is lower-case hex, so its upper-case copy tests that the comparison is
  // case-sensitive.
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // Surrounding whitespace is ignored when comparing; a missing, empty, upper-case or different
  // digest runs pip again.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, true},
      {"matching", digest, false},
      {"matching with a line break", digest + "\n", false},
      {"matching with surrounding spaces", "  " + digest + " \t", false},
      {"capital letters", upper, true},
      {"another list", hash_requirements("alpha==2"), true},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the cache and log each time so a case never sees the marker or calls of the one
    // before.
    fs::remove_all(cache());
    fs::remove(root_ / "calls.log");
    if (c.marker) write_text(marker(), *c.marker);
    ASSERT_TRUE(ensure(requirements));
    // The log exists only if the script was run.
    EXPECT_EQ(fs::exists(root_ / "calls.log"), c.installs);
    if (c.installs) {
      // After an install the marker is rewritten as the exact digest, without the whitespace a
      // case may have written.
      EXPECT_EQ(read_text(marker()), digest);
    }
  }
}

TEST_F(RequirementsCalls, FailedStepsLeaveNoMarkerAndNoTemporaryFile) {
  env_.set("FAIL_UPGRADE", "2");
  // The error names the failing step and carries pip's exit status.
  EXPECT_EQ(ensure("alpha==1").error(), "pip upgrade failed with status exit status: 2");
  EXPECT_FALSE(fs::exists(marker()));
  expect_no_temp_files();

  env_.unset("FAIL_UPGRADE").set("FAIL_INSTALL", "1");
  // An older marker is left as it was when the install fails; it is neither removed nor replaced.
  write_text(marker(), hash_requirements("older list"));
  EXPECT_EQ(ensure("alpha==1").error(),
            "pip install requirements failed with status exit status: 1");
  EXPECT_EQ(read_text(marker()), hash_requirements("older list"));
  expect_no_temp_files();
}

TEST_F(RequirementsCalls, FilesystemFailuresNameTheirStep) {
  // With a directory in the marker's place, pip succeeds but the final write fails; the temporary
  // file is still removed.
  fs::create_directories(marker());  // a directory where the marker belongs
  EXPECT_EQ(ensure("alpha==1").error(), "Write marker failed: Is a directory (os error 21)");
  expect_no_temp_files();

  // A cache path under a regular file fails when the directories are created, with ENOTDIR.
  write_text(root_ / "file", "");
  App app = make_app(root_ / "data", root_ / "resources");
  auto blocked = run_on(app, ensure_requirements(app.blocking_pool(), root_ / "file" / "cache",
                                                 venv_python_, "alpha==1"));
  EXPECT_EQ(blocked.error(), "Create cache dir failed: Not a directory (os error 20)");

  // A missing interpreter fails at the first step, the pip upgrade.
  auto no_pip = run_on(
      app, ensure_requirements(app.blocking_pool(), cache(), root_ / "no-python", "beta==1"));
  EXPECT_EQ(no_pip.error(), "Failed to run pip upgrade: No such file or directory (os error 2)");
}

// One real environment made by Debian's interpreter, shared by the pip tests.
class RealPip : public ::testing::Test {
 protected:
  // Builds the wheels and one environment once for the whole suite; root_ and venv_python_ are
  // static heap objects so they outlive single tests and are freed in TearDownTestSuite.
  static void SetUpTestSuite() {
    root_ = new TempDir();
    // A local wheel named "wheel" lets the upgrade step resolve from the wheels directory with no
    // index.
    make_wheel(wheels(), "wheel", "0.0.1");
    make_wheel(wheels(), "ostrel_probe", "1.0");
    make_wheel(wheels(), "ostrel_probe", "2.0");
    ScopedEnv env;
    isolate_python_variables(env);
    ConsoleCapture console;
    App app = make_app(*root_ / "data", *root_ / "resources");
    auto venv = run_on(app, ensure_venv(app.blocking_pool(), *root_ / "data" / "python-env",
                                        RuntimeInfo{kSystemPython, std::nullopt, false}));
    // A failed ASSERT returns from SetUpTestSuite and leaves venv_python_ null, so SetUp fails
    // each test instead of dereferencing null.
    ASSERT_TRUE(venv) << venv.error();
    venv_python_ = new fs::path(*venv);
  }
  static void TearDownTestSuite() {
    delete venv_python_;
    delete root_;
  }

  void SetUp() override {
    ASSERT_NE(venv_python_, nullptr);
    isolate_python_variables(env_);
    // With these settings pip takes packages only from the wheels directory, never from an index.
    env_.set("PIP_NO_INDEX", "1").set("PIP_FIND_LINKS", wheels().string());
  }

  static fs::path wheels() { return *root_ / "wheels"; }
  static fs::path cache() { return *root_ / "data" / "python-cache"; }

  Status ensure(const std::string& requirements) {
    App app = make_app(*root_ / "data", *root_ / "resources");
    return run_on(app,
                  ensure_requirements(app.blocking_pool(), cache(), *venv_python_, requirements));
  }

  // Imports the probe in the environment and prints its VERSION; any failure to run or import
  // gives "not installed".
  std::string installed_version() const {
    auto run =
        run_process_captured({.program = *venv_python_,
                              .args = {"-c", "import ostrel_probe; print(ostrel_probe.VERSION)"}});
    // The captured output keeps print's line feed, hence "1.0\n" in the tests.
    return run && run->status.success() ? run->output : "not installed";
  }

  static inline TempDir* root_ = nullptr;
  static inline fs::path* venv_python_ = nullptr;
  ScopedEnv env_;
};

// Walks through the three marker states: first install, matching list, changed list.
TEST_F(RealPip, InstallsOnceThenOnlyWhenTheListChanges) {
  {
    ConsoleCapture console;
    ASSERT_TRUE(ensure("ostrel_probe==1.0"));
    EXPECT_TRUE(console.contains("Successfully installed ostrel_probe-1.0")) << console.text();
  }
  EXPECT_EQ(installed_version(), "1.0\n");
  EXPECT_EQ(read_text(cache() / "requirements.sha256"), hash_requirements("ostrel_probe==1.0"));
  {
    ConsoleCapture console;
    ASSERT_TRUE(ensure("ostrel_probe==1.0"));
    EXPECT_EQ(console.text(), "") << "a matching marker installs nothing";
  }
  {
    ConsoleCapture console;
    // A changed list runs pip again and replaces 1.0 with 2.0.
    ASSERT_TRUE(ensure("ostrel_probe==2.0"));
    EXPECT_TRUE(console.contains("Successfully installed ostrel_probe-2.0")) << console.text();
  }
  EXPECT_EQ(installed_version(), "2.0\n");
  EXPECT_EQ(read_text(cache() / "requirements.sha256"), hash_requirements("ostrel_probe==2.0"));
}

TEST_F(RealPip, UnresolvableListLeavesTheMarkerAndNoTemporaryFile) {
  // The environment and cache are shared across the suite, so a marker left by another test is
  // removed first.
  fs::remove(cache() / "requirements.sha256");
  ConsoleCapture console;
  // No wheel provides 9.9, so pip exits with status 1.
  auto installed = ensure("ostrel_probe==9.9");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "pip install requirements failed with status exit status: 1");
  EXPECT_FALSE(fs::exists(cache() / "requirements.sha256"));
  for (const auto& name : list_names(cache())) EXPECT_FALSE(name.starts_with(".tmp")) << name;
}

}  // namespace
}  // namespace ostrel
