// Choosing the base interpreter: the probes and their order, with scripted
// interpreters on a PATH, in a resources directory, in an earlier runtime and
// named by OSTREL_PYTHON_BIN.
#include "python_env/bootstrap.h"
#include "python_env/probes.h"
#include "python_env/runtime_stages.h"

#include "env_fixtures.h"
#include "support/text_format.h"

namespace ostrel {
namespace {

using namespace envtest;

// Every test starts with isolated Python variables and a PATH naming an empty directory. console_
// captures every line printed during the test.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_python_variables(env_);
    fs::create_directories(empty_path_dir());
    env_.set("PATH", empty_path_dir().string());
  }

  fs::path empty_path_dir() const { return root_ / "empty-path"; }
  fs::path data() const { return root_ / "data"; }
  fs::path resources() const { return root_ / "resources"; }
  fs::path runtime_dir() const { return data() / "python-runtime"; }

  // archive is a shipped runtime archive handed to ensure_runtime, and nullopt means none. The
  // download locations all point at a refused port, so falling through to downloads always ends in
  // a download error.
  Result<RuntimeInfo> discover(std::optional<fs::path> archive = std::nullopt) {
    App app = make_app(data(), resources());
    // Defaults nobody answers: reaching the downloads shows up as an error.
    const std::vector<std::string> unreachable = {
        "http://127.0.0.1:" + std::to_string(refused_port()) + "/rt.tar.gz"};
    return run_on(app, ensure_runtime(app, runtime_dir(), data() / "python-cache",
                                      std::move(archive), unreachable));
  }

  TempDir root_;
  ScopedEnv env_;
  ConsoleCapture console_;
};

// When unset, pointing at a missing path, or holding bytes that are not valid UTF-8,
// OSTREL_PYTHON_BIN yields no candidate and prints nothing.
TEST_F(Discovery, OverrideProbeYieldsNothingSilentlyUnlessThePathExists) {
  EXPECT_EQ(probe_override().value(), std::nullopt);
  env_.set("OSTREL_PYTHON_BIN", (root_ / "no-such-python").string());
  EXPECT_EQ(probe_override().value(), std::nullopt);
  env_.set("OSTREL_PYTHON_BIN", std::string("/tmp/\xff\xfe/python3"));
  EXPECT_EQ(probe_override().value(), std::nullopt);
  EXPECT_EQ(console_.text(), "");

  const fs::path python = fake_python(root_ / "override" / "python3");
  env_.set("OSTREL_PYTHON_BIN", python.string());
  auto found = probe_override();
  // The outer check is that the probe itself did not fail, and the inner one that it found an
  // interpreter.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->python, python);
  // An override has no home and is not managed, unlike the bundled and the downloaded runtimes.
  EXPECT_EQ((*found)->home, std::nullopt);
  EXPECT_FALSE((*found)->managed);
  EXPECT_EQ(console_.lines(),
            std::vector<std::string>{"🐍 Using OSTREL_PYTHON_BIN: " + quoted_path(python)});
}

// A bundled runtime and a PATH interpreter are present too, yet a wrong-version override stops
// discovery with an error. Only the override's own line is printed.
TEST_F(Discovery, OverrideOfAnotherVersionEndsTheDiscovery) {
  const fs::path old = fake_python(root_ / "override" / "python3", Answer::Old);
  fake_python(resources() / "python-runtime" / "bin" / "python3");
  fake_python(empty_path_dir() / "python3");
  env_.set("OSTREL_PYTHON_BIN", old.string());

  auto runtime = discover();
  ASSERT_FALSE(runtime);
  // 3.9 is the version the Answer::Old script reports.
  EXPECT_EQ(runtime.error(), "Python " + kRequired + " required, found 3.9 at " + quoted_path(old));
  EXPECT_EQ(console_.lines(),
            std::vector<std::string>{"🐍 Using OSTREL_PYTHON_BIN: " + quoted_path(old)});
}

TEST_F(Discovery, OverrideIsPreferredToTheBundledRuntime) {
  const fs::path python = fake_python(root_ / "override" / "python3");
  fake_python(resources() / "python-runtime" / "bin" / "python3");
  env_.set("OSTREL_PYTHON_BIN", python.string());
  auto runtime = discover();
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ(runtime->python, python);
  EXPECT_FALSE(runtime->managed);
}

TEST_F(Discovery, BundledRuntimeIsManagedWithItsHome) {
  const fs::path python = fake_python(resources() / "python-runtime" / "bin" / "python3");
  fake_python(empty_path_dir() / "python3");
  auto runtime = discover();
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ(runtime->python, python);
  EXPECT_EQ(runtime->home, resources() / "python-runtime");
  // The bundled runtime wins over PATH, is managed, and uses its own directory as home.
  EXPECT_TRUE(runtime->managed);
  EXPECT_EQ(console_.lines(),
            std::vector<std::string>{"🐍 Using bundled Python runtime: " + quoted_path(python)});
}

TEST_F(Discovery, FailingCandidatesOfResourcesAndPathAreSkippedSilently) {
  fake_python(resources() / "python-runtime" / "bin" / "python3", Answer::Killed);
  fs::create_directories(root_ / "first");
  fake_python(root_ / "first" / "python3", Answer::Old);
  fake_python(root_ / "second" / "python3");  // later on PATH: never looked at
  env_.set("PATH", (root_ / "first").string() + ":" + (root_ / "second").string());
  const fs::path previous = fake_python(runtime_dir() / "python" / "bin" / "python3");

  // The order shown here is resources, then the first python3 on PATH, then the earlier runtime in
  // the data directory. The failures before the earlier runtime print nothing, so its line is the
  // only output.
  auto runtime = discover();
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ(runtime->python, previous);
  EXPECT_EQ(runtime->home, runtime_dir() / "python");
  EXPECT_TRUE(runtime->managed);
  EXPECT_EQ(console_.lines(), std::vector<std::string>{"🐍 Using previously downloaded runtime: " +
                                                       quoted_path(previous)});
}

TEST_F(Discovery, PythonOnThePathIsPreferredToAnEarlierRuntime) {
  const fs::path system = fake_python(empty_path_dir() / "python3");
  fake_python(runtime_dir() / "python" / "bin" / "python3");
  auto runtime = discover();
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ(runtime->python, system);
  EXPECT_EQ(runtime->home, std::nullopt);
  EXPECT_FALSE(runtime->managed);
  ASSERT_EQ(console_.lines().size(), 1u);
  // The text in parentheses varies, so only the start and end of the line are checked.
  EXPECT_TRUE(console_.lines()[0].starts_with("🐍 Using system Python (")) << console_.text();
  EXPECT_TRUE(console_.lines()[0].ends_with(" compatible): " + quoted_path(system)));
}

// The build of the linked libpython is taken wherever PATH offers it, through
// any link to it (python3 -> python3.11); without it, the first python3 is.
TEST_F(Discovery, PathOffersTheLinkedInterpreterBehindAnotherFirst) {
  const fs::path shim = fake_python(root_ / "shims" / "python3");
  const fs::path linked = fake_python(root_ / "usr" / "bin" / "python3.11");
  fs::create_symlink("python3.11", root_ / "usr" / "bin" / "python3");
  env_.set("PATH", (root_ / "shims").string() + ":" + (root_ / "usr" / "bin").string());
  // probe_search_path receives the linked build's path. PATH's second directory holds a python3
  // symlink to that build, which is chosen over the shim in the first directory. The returned path
  // is the link, not its target.
  auto runtime = probe_search_path(linked);
  ASSERT_TRUE(runtime && *runtime) << console_.text();
  EXPECT_EQ((*runtime)->python, root_ / "usr" / "bin" / "python3");

  // With only the shims directory on PATH, the linked build cannot be reached, so the first
  // python3 is taken.
  env_.set("PATH", (root_ / "shims").string());
  runtime = probe_search_path(linked);
  ASSERT_TRUE(runtime && *runtime) << console_.text();
  EXPECT_EQ((*runtime)->python, shim);
}

// A broken earlier runtime ends the discovery; nothing is downloaded over it.
TEST_F(Discovery, EarlierRuntimeOfAnotherVersionEndsTheDiscovery) {
  const fs::path previous =
      fake_python(runtime_dir() / "python" / "bin" / "python3", Answer::Nothing);
  // An archive is passed but never unpacked, because the failing earlier runtime ends discovery
  // first. Answer::Nothing reports an empty version, hence the double space in the message, and
  // nothing is printed.
  auto runtime = discover(make_runtime_archive(root_ / "python-runtime.tar.gz"));
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error(),
            "Python " + kRequired + " required, found  at " + quoted_path(previous));
  EXPECT_TRUE(console_.lines().empty()) << console_.text();
}

TEST_F(Discovery, ShippedArchiveIsUnpackedAndFoundAgainNextTime) {
  fs::create_directories(resources());
  make_runtime_archive(resources() / "python-runtime.tar.gz");
  // The .tar.zst archive holds an old interpreter, so choosing it instead of the .tar.gz would
  // make the discovery fail.
  make_runtime_archive(resources() / "python-runtime.tar.zst", "python", Answer::Old);
  App app = make_app(data(), resources());
  const auto archive = find_embedded_runtime_archive(app);
  // The .tar.gz is preferred to the .tar.zst in the resources directory.
  ASSERT_EQ(archive, resources() / "python-runtime.tar.gz");

  auto runtime = discover(archive);
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ(runtime->python, runtime_dir() / "python" / "bin" / "python3");
  EXPECT_EQ(runtime->home, runtime_dir() / "python");
  EXPECT_EQ(console_.lines(), std::vector<std::string>{"📦 Extracting embedded Python runtime..."});

  // The second run finds the runtime already unpacked and reports it as previously downloaded
  // instead of extracting again.
  auto again = discover(archive);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(console_.lines().back(), "🐍 Using previously downloaded runtime: " +
                                         quoted_path(runtime_dir() / "python" / "bin" / "python3"));
}

TEST_F(Discovery, ShippedArchiveOfAnotherVersionEndsTheDiscovery) {
  const fs::path archive =
      make_runtime_archive(root_ / "python-runtime.tar.zst", "python", Answer::Old);
  auto runtime = discover(archive);
  ASSERT_FALSE(runtime);
  // The version check happens after unpacking, so the error names the interpreter inside
  // runtime_dir.
  EXPECT_EQ(runtime.error(), "Python " + kRequired + " required, found 3.9 at " +
                                 quoted_path(runtime_dir() / "python" / "bin" / "python3"));
}

// An archive that cannot be read stops discovery, and downloads are never attempted.
TEST_F(Discovery, ShippedArchiveThatCannotBeReadEndsTheDiscovery) {
  write_text(root_ / "python-runtime.tar.gz", "not gzip at all");
  auto runtime = discover(root_ / "python-runtime.tar.gz");
  ASSERT_FALSE(runtime);
  EXPECT_TRUE(runtime.error().starts_with("Extract runtime failed: ")) << runtime.error();
  EXPECT_FALSE(console_.contains("⬇️"));
}

// An archive that unpacks but holds no interpreter is not an error. Discovery moves on to the
// downloads, which fail at the refused port.
TEST_F(Discovery, ShippedArchiveWithoutInterpreterFallsThroughToDownloads) {
  TempDir tree;
  write_text(tree / "docs" / "readme.txt", "no interpreter here");
  auto runtime = discover(make_archive(root_ / "python-runtime.tar.gz", tree.path(), {"docs"}));
  ASSERT_FALSE(runtime);
  EXPECT_TRUE(runtime.error().starts_with(
      "Python runtime not found; all downloads failed. Last error: Download failed: "))
      << runtime.error();
  EXPECT_TRUE(
      console_.has_line("⚠️  No compatible system Python found, downloading runtime..."));
}

TEST_F(Discovery, ShippedArchiveCandidatesInOrder) {
  App app = make_app(data(), resources());
  TempDir cwd;
  ScopedCwd in(cwd.path());
  // A fresh working directory and no archives anywhere give no candidate.
  EXPECT_EQ(find_embedded_runtime_archive(app), std::nullopt);

  // Each write that follows adds a candidate of higher priority than every earlier one: the
  // development tree, then resources/python, then the resources .tar.zst, then the resources
  // .tar.gz.
  const fs::path dev = cwd / "src-shell" / "py" / "python-runtime.tar.zst";
  write_text(dev, "");
  // The working directory's archive counts only in a development run.
  EXPECT_EQ(find_embedded_runtime_archive(app), std::nullopt);
  env_.set("OSTREL_DEV_TREE", "1");
  EXPECT_EQ(find_embedded_runtime_archive(app), dev);
  write_text(resources() / "python" / "python-runtime.tar.zst", "");
  EXPECT_EQ(find_embedded_runtime_archive(app), resources() / "python" / "python-runtime.tar.zst");
  write_text(resources() / "python-runtime.tar.zst", "");
  EXPECT_EQ(find_embedded_runtime_archive(app), resources() / "python-runtime.tar.zst");
  fs::create_directories(resources() / "python-runtime.tar.gz");  // any kind of entry counts
  EXPECT_EQ(find_embedded_runtime_archive(app), resources() / "python-runtime.tar.gz");
}

TEST_F(Discovery, UnpackedRuntimeResolution) {
  // The expected layout first, otherwise whatever the tree search finds.
  fake_python(runtime_dir() / "cpython" / "bin" / "python3");
  // With only the cpython layout present, the tree search finds it and uses cpython as home.
  auto found = resolve_unpacked_runtime(runtime_dir());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->home, runtime_dir() / "cpython");

  // Once python/bin/python3 exists as well, the expected layout wins over the cpython one.
  fake_python(runtime_dir() / "python" / "bin" / "python3");
  found = resolve_unpacked_runtime(runtime_dir());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->python, runtime_dir() / "python" / "bin" / "python3");

  TempDir other;
  fake_python(other / "python3");
  // A path that does not exist yields no runtime and no output. The interpreter in its parent
  // directory is not found, so the search does not look upward.
  EXPECT_EQ(resolve_unpacked_runtime(other / "nothing").value(), std::nullopt);
  EXPECT_EQ(console_.text(), "");
}

}  // namespace
}  // namespace ostrel
