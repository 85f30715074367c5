// The whole bootstrap: a first start that downloads a real relocatable
// runtime from a loopback server, creates the environment with it and installs
// with pip from local wheels; a prepared machine that does none of that; and
// the environment it leaves for the embedded interpreter.
#include "python_env/bootstrap.h"

#include "env_fixtures.h"
#include "support/process.h"
#include "support/text_format.h"

namespace ostrel {
namespace {

using namespace envtest;

// Every test gets a fresh root with data, resources and cwd directories beneath it, isolated
// Python variables, and a PATH that finds no interpreter unless a test places one there.
class Bootstrap : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_python_variables(env_);
    fs::create_directories(root_ / "empty-path");
    fs::create_directories(root_ / "cwd");
    // With PATH naming only this empty directory, a system interpreter exists only if a test links
    // one into it.
    env_.set("PATH", (root_ / "empty-path").string());
  }

  fs::path data() const { return root_ / "data"; }
  fs::path resources() const { return root_ / "resources"; }
  fs::path runtime_dir() const { return data() / "python-runtime"; }
  fs::path venv() const { return data() / "python-env"; }
  // The site-packages path embeds kRequired, so it matches only a venv made by an interpreter of
  // the required version.
  fs::path site_packages() const {
    return venv() / "lib" / ("python" + kRequired) / "site-packages";
  }

  Result<PythonEnv> bootstrap(std::vector<std::string> defaults, std::string requirements) {
    // The bootstrap runs with root_/cwd as its working directory, so lookups relative to it see
    // only the test's own tree.
    ScopedCwd in(root_ / "cwd");
    App app = make_app(data(), resources());
    return run_on(app, ensure_python_env(
                           app, BootstrapOptions{std::move(defaults), std::move(requirements)}));
  }

  // pip installs only from root_/wheels, with no index. The wheel package is built too because the
  // bootstrap's first pip call upgrades pip and wheel.
  void use_local_wheels() {
    make_wheel(root_ / "wheels", "wheel", "0.0.1");
    make_wheel(root_ / "wheels", "ostrel_probe", "1.0");
    env_.set("PIP_NO_INDEX", "1").set("PIP_FIND_LINKS", (root_ / "wheels").string());
  }

  // Reads the live process environment, which is where the bootstrap applies its variables.
  // "<unset>" separates a missing variable from an empty one.
  static std::string env_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
  }

  // What an interpreter started now, with the environment the bootstrap left, can import.
  static std::string imports_with_applied_env(const fs::path& python) {
    // Only the program and arguments are given, so the child runs with the variables the bootstrap
    // left in this process. It prints the version only if those variables lead it to the installed
    // wheel.
    auto run = run_process_captured(
        {.program = python,
         .args = {"-c", "import sys, ostrel_probe, os; print(ostrel_probe.VERSION)"}});
    // A failure to start or a nonzero exit collapses into "import failed", which never equals a
    // version line.
    return run && run->status.success() ? run->output : "import failed";
  }

  TempDir root_;
  ScopedEnv env_;
};

TEST_F(Bootstrap, FirstStartDownloadsInstallsAndAppliesThenAPreparedMachineDoesNothing) {
  use_local_wheels();
  // The served runtime is a real relocatable build, so the venv can actually be created and pip
  // can actually run with it.
  make_relocatable_runtime_archive(root_ / "served" / "runtime.tar.zst");
  LocalHttpServer server(root_ / "served");
  // The override points at the loopback server. The only default location is a refused port, and
  // the console check below confirms that it is never tried.
  env_.set("OSTREL_PYTHON_RUNTIME_URL", server.url("runtime.tar.zst"));
  const std::vector<std::string> defaults = {"http://127.0.0.1:" + std::to_string(refused_port()) +
                                             "/never-needed.tar.gz"};

  PythonEnv first;
  {
    ConsoleCapture console;
    auto prepared = bootstrap(defaults, "ostrel_probe==1.0");
    ASSERT_TRUE(prepared) << prepared.error() << "\n" << console.text();
    // The result is kept beyond the console capture's scope so that the second run can be compared
    // with it.
    first = *prepared;
    EXPECT_TRUE(console.has_line("⬇️  Downloading Python runtime from " +
                                 server.url("runtime.tar.zst")));
    EXPECT_TRUE(console.has_line("🐍 Creating virtual environment at " + quoted_path(venv())));
    EXPECT_TRUE(console.contains("Successfully installed ostrel_probe-1.0"));
    EXPECT_FALSE(console.contains("never-needed"));
  }
  EXPECT_EQ(first.python_home, runtime_dir() / "python");
  EXPECT_EQ(first.venv_dir, venv());
  EXPECT_EQ(first.python_bin, venv() / "bin" / "python");
  EXPECT_EQ(first.site_packages, site_packages());
  EXPECT_TRUE(fs::is_directory(first.site_packages));
  EXPECT_EQ(first.py_source_dir, data() / "python-src");
  EXPECT_EQ(first.cache_dir, data() / "python-cache");
  // The runtime directory holds only python afterwards; the unpack left no staging behind.
  EXPECT_TRUE(list_names(runtime_dir()) == std::vector<std::string>{"python"});

  EXPECT_EQ(env_value("VIRTUAL_ENV"), venv().string());
  EXPECT_EQ(env_value("PYTHONHOME"), (runtime_dir() / "python").string());
  // PYTHONPATH lists site-packages first and python-src second, joined by a colon.
  EXPECT_EQ(env_value("PYTHONPATH"),
            site_packages().string() + ":" + (data() / "python-src").string());
  EXPECT_EQ(env_value("PIP_CACHE_DIR"), (data() / "python-cache").string());
  EXPECT_EQ(env_value("PYTHONDONTWRITEBYTECODE"), "1");
  // The runtime's own interpreter, configured only by that environment (as the
  // embedded one will be), sees the installed packages.
  EXPECT_EQ(imports_with_applied_env(runtime_dir() / "python" / "bin" / "python3"), "1.0\n");

  ConsoleCapture console;
  // The second run uses the same requirements on the already prepared data directory. The earlier
  // runtime is found, the venv is reused and pip is not run, so the probe's name never appears.
  auto again = bootstrap(defaults, "ostrel_probe==1.0");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->python_home, first.python_home);
  EXPECT_EQ(again->python_bin, first.python_bin);
  EXPECT_TRUE(console.has_line("🐍 Using previously downloaded runtime: " +
                               quoted_path(runtime_dir() / "python" / "bin" / "python3")));
  EXPECT_FALSE(console.contains("⬇️"));
  EXPECT_FALSE(console.contains("Creating virtual environment"));
  EXPECT_FALSE(console.contains("ostrel_probe")) << "nothing installed the second time";
}

TEST_F(Bootstrap, SystemPythonOnThePathHasNoHomeAndRemovesPythonHome) {
  use_local_wheels();
  // Linking kSystemPython into the otherwise empty PATH directory makes it the system interpreter
  // that discovery finds.
  fs::create_symlink(kSystemPython, root_ / "empty-path" / "python3");
  // A home the system interpreter accepts, so that its version check passes.
  env_.set("PYTHONHOME", "/usr");
  ConsoleCapture console;
  auto prepared = bootstrap({}, "ostrel_probe==1.0");
  ASSERT_TRUE(prepared) << prepared.error() << "\n" << console.text();
  // For a system interpreter the returned home is the runtime directory itself, while PYTHONHOME
  // is removed from the environment instead of being set.
  EXPECT_EQ(prepared->python_home, runtime_dir());
  EXPECT_EQ(env_value("PYTHONHOME"), "<unset>");
  EXPECT_FALSE(console.contains("⬇️"));
  // With PYTHONHOME gone, the system interpreter still imports the probe through the variables the
  // bootstrap applied.
  EXPECT_EQ(imports_with_applied_env(kSystemPython), "1.0\n");
}

TEST_F(Bootstrap, BundledRuntimeBecomesPythonHome) {
  // The scripted interpreter under resources/python-runtime is taken as the bundled runtime. The
  // pip.log it leaves in the venv records the arguments of each pip call.
  fake_python(resources() / "python-runtime" / "bin" / "python3");
  ConsoleCapture console;
  auto prepared = bootstrap({}, "anything==1");
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->python_home, resources() / "python-runtime");
  EXPECT_EQ(env_value("PYTHONHOME"), (resources() / "python-runtime").string());
  // The scripted environment interpreter saw both pip calls.
  const std::string pip_log = read_text(venv() / "pip.log");
  // The first call upgrades pip and wheel. The second installs from a requirements file whose path
  // begins with python-cache/.tmp, so the requirements text is written to a file before pip runs.
  EXPECT_TRUE(
      pip_log.starts_with("-m pip install --upgrade pip wheel\n"
                          "-m pip install --no-warn-script-location --progress-bar off -r " +
                          (data() / "python-cache" / ".tmp").string()))
      << pip_log;
}

TEST_F(Bootstrap, FailedDiscoveryLeavesDirectoriesAndTheEnvironmentAsTheyWere) {
  // A PYTHONHOME that was set beforehand must survive a failed discovery, which shows variables
  // are applied only after success.
  env_.set("PYTHONHOME", "/kept/home");
  const std::vector<std::string> defaults = {"http://127.0.0.1:" + std::to_string(refused_port()) +
                                             "/rt.tar.gz"};
  ConsoleCapture console;
  auto failed = bootstrap(defaults, "x==1");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(
      "Python runtime not found; all downloads failed. Last error: Download failed: "))
      << failed.error();
  // The runtime and cache directories are created before discovery and remain after it fails,
  // while the venv is never started.
  EXPECT_TRUE(fs::is_directory(runtime_dir()));
  EXPECT_TRUE(fs::is_directory(data() / "python-cache"));
  EXPECT_FALSE(fs::exists(venv()));
  EXPECT_EQ(env_value("PYTHONHOME"), "/kept/home");
  EXPECT_EQ(env_value("VIRTUAL_ENV"), "<unset>");
  EXPECT_EQ(env_value("PYTHONPATH"), "<unset>");
}

TEST_F(Bootstrap, UnusableDataDirectoryEndsAtTheSourceDirectoryStep) {
  // A regular file named blocked makes blocked/data impossible to create. The error shows that the
  // failing step is the python-src one, with the text and number of ENOTDIR.
  write_text(root_ / "blocked", "");
  ScopedCwd in(root_ / "cwd");
  App app = make_app(root_ / "blocked" / "data", resources());
  auto failed = run_on(app, ensure_python_env(app, BootstrapOptions{{}, "x==1"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Create python-src failed: Not a directory (os error 20)");
}

// product() carries four default locations and a requirements text whose first line pins a package
// version.
TEST(BootstrapOptions, ProductUsesThePinnedListAndTheReleaseLocations) {
  const auto options = BootstrapOptions::product();
  EXPECT_EQ(options.default_locations.size(), 4u);
  EXPECT_TRUE(options.requirements.starts_with("kokoro==0.9.4\n"));
}

}  // namespace
}  // namespace ostrel
