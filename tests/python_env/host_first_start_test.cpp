// A first start of the headless host on an empty machine: `initialize_tts`
// downloads a runtime from a loopback server, unpacks it, creates the virtual
// environment with it, writes the speech module and starts the embedded
// interpreter from that runtime; a second start finds everything in place.
//
// pip is the one step left out here: the pinned list names a wheel by its web
// address, which no offline index can serve. The requirements marker is
// therefore written beforehand (with the environment's identity), and the stand-in speech package
// sits where pip would have put kokoro (the library-level tests run the real pip).
#include "env_fixtures.h"
#include "python_env/bootstrap.h"
#include "python_env/venv.h"
#include "support/host_process_helpers.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using envtest::kRequired;
using envtest::quoted_path_text;

TEST(HostFirstStart, DownloadsTheRuntimeCreatesTheEnvironmentAndSpeaks) {
  envtest::TempDir root;
  const fs::path data_home = root / "data-home";
  const fs::path app_dir = data_home / "com.ostrel.tts";
  const fs::path site = app_dir / "python-env" / "lib" / ("python" + kRequired) / "site-packages";
  const fs::path model = fs::path(OSTREL_TEST_FIXTURES) / "standin_model";
  fs::create_directories(site);
  fs::copy(model / "kokoro", site / "kokoro", fs::copy_options::recursive);
  fs::copy(model / "torch", site / "torch", fs::copy_options::recursive);
  // numpy and soundfile of Debian, for the stand-in and the module.
  envtest::write_text(site / "debian-packages.pth", "/usr/lib/python3/dist-packages\n");
  // The marker names the list this machine installs and the environment it describes.
  envtest::write_text(app_dir / "python-env" / "ostrel-env-id", "prepared-by-the-test");
  envtest::write_text(app_dir / "python-cache" / "requirements.sha256",
                      hash_requirements(requirements_for_machine(BootstrapOptions::product())) +
                          " prepared-by-the-test");

  envtest::make_relocatable_runtime_archive(root / "served" / "runtime.tar.zst");
  envtest::LocalHttpServer server(root / "served");
  // PATH offers espeak-ng to the stand-in and no python3, so the download runs.
  fs::create_directories(root / "bin");
  fs::create_symlink("/usr/bin/espeak-ng", root / "bin" / "espeak-ng");
  fs::create_directories(root / "cwd");
  envtest::ScopedCwd in(root / "cwd");

  const std::map<std::string, std::optional<std::string>> env = {
      {"PATH", (root / "bin").string()},
      {"OSTREL_PYTHON_RUNTIME_URL", server.url("runtime.tar.zst")},
      {"OSTREL_PYTHON_BIN", std::nullopt},
      {"PYTHONHOME", std::nullopt},
      {"PYTHONPATH", std::nullopt},
      {"VIRTUAL_ENV", std::nullopt}};
  const fs::path runtime_python = app_dir / "python-runtime" / "python" / "bin" / "python3";
  {
    testing::HostProcess host({.data_home = data_home, .env = env});
    const auto init =
        host.call("initialize_tts", nlohmann::json::object(), std::chrono::minutes(3));
    ASSERT_TRUE(init.ok) << init.describe() << "\n" << host.stderr_text();
    const std::string console = host.stderr_text();
    EXPECT_NE(
        console.find("⬇️  Downloading Python runtime from " + server.url("runtime.tar.zst")),
        std::string::npos)
        << console;
    EXPECT_NE(console.find("🐍 Creating virtual environment at " +
                           quoted_path_text(app_dir / "python-env")),
              std::string::npos);
    EXPECT_NE(console.find("✅ Created fallback py source dir: " +
                           quoted_path_text(app_dir / "python-src")),
              std::string::npos);
    EXPECT_TRUE(fs::exists(app_dir / "python-env" / "pyvenv.cfg"));
    EXPECT_TRUE(fs::exists(app_dir / "python-src" / "tts_module.py"));

    const auto made = host.call("generate_tts", {{"text", "First start."}, {"voice", "af_heart"}},
                                std::chrono::minutes(1));
    ASSERT_TRUE(made.ok) << made.describe() << "\n" << host.stderr_text();
    const std::string wav = envtest::read_text(made.ok->get<std::string>());
    EXPECT_TRUE(wav.starts_with("RIFF"));
    EXPECT_GT(wav.size(), 10000u);
  }

  testing::HostProcess again({.data_home = data_home, .env = env});
  const auto init = again.call("initialize_tts", nlohmann::json::object(), std::chrono::minutes(1));
  ASSERT_TRUE(init.ok) << init.describe() << "\n" << again.stderr_text();
  const std::string console = again.stderr_text();
  EXPECT_NE(
      console.find("🐍 Using previously downloaded runtime: " + quoted_path_text(runtime_python)),
      std::string::npos)
      << console;
  EXPECT_EQ(console.find("⬇️"), std::string::npos);
  EXPECT_EQ(console.find("Creating virtual environment"), std::string::npos);
}

// The package index goes away in the middle of the install: the failure says
// in a person's words what happened, with pip's last lines behind it, and the
// window's Retry (another initialize_tts) installs for real once the index is
// back, in the same process.
TEST(HostFirstStart, RetryAfterTheIndexCameBackInstallsInTheSameProcess) {
  envtest::TempDir root;
  const fs::path data_home = root / "data-home";
  const fs::path app_dir = data_home / "com.ostrel.tts";
  const fs::path site = app_dir / "python-env" / "lib" / ("python" + kRequired) / "site-packages";
  const fs::path model = fs::path(OSTREL_TEST_FIXTURES) / "standin_model";
  fs::create_directories(site);
  fs::copy(model / "kokoro", site / "kokoro", fs::copy_options::recursive);
  fs::copy(model / "torch", site / "torch", fs::copy_options::recursive);
  envtest::write_text(site / "debian-packages.pth", "/usr/lib/python3/dist-packages\n");

  const fs::path served = root / "served";
  envtest::make_wheel(served / "simple" / "wheel", "wheel", "0.0.1");
  envtest::make_wheel(served / "simple" / "ostrel-probe", "ostrel_probe", "1.0", 200'000);
  envtest::make_wheel(served / "simple" / "ostrel-second", "ostrel_second", "1.0");
  envtest::write_text(root / "requirements.txt", "ostrel_probe==1.0\nostrel_second==1.0");
  fs::create_directories(root / "cwd");
  envtest::ScopedCwd in(root / "cwd");

  std::optional<envtest::LocalHttpServer> index;
  index.emplace(served, 0, "ostrel_probe-1.0-py3-none-any.whl");
  const int port = index->port();
  const std::map<std::string, std::optional<std::string>> env = {
      {"PATH", "/usr/bin:/bin"},
      {"OSTREL_DEV_TREE", "1"},
      {"OSTREL_PYTHON_BIN", envtest::kSystemPython.string()},
      {"OSTREL_REQUIREMENTS_FILE", (root / "requirements.txt").string()},
      {"OSTREL_NVIDIA_DRIVER_FILE", (root / "no-driver").string()},
      {"PIP_INDEX_URL", index->url("simple/")},
      {"PIP_RETRIES", "0"},
      {"PIP_FIND_LINKS", std::nullopt},
      {"PIP_NO_INDEX", std::nullopt},
      {"PYTHONHOME", std::nullopt},
      {"PYTHONPATH", std::nullopt},
      {"VIRTUAL_ENV", std::nullopt}};
  testing::HostProcess host({.data_home = data_home, .env = env});

  const auto failed =
      host.call("initialize_tts", nlohmann::json::object(), std::chrono::minutes(3));
  ASSERT_TRUE(failed.error) << failed.describe() << "\n" << host.stderr_text();
  EXPECT_EQ(*failed.error, "pip install requirements failed with status exit status: 1");
  const auto failure = host.call("get_tts_failure");
  ASSERT_TRUE(failure.ok) << failure.describe();
  EXPECT_EQ((*failure.ok)["retryable"], true);
  EXPECT_TRUE((*failure.ok)["advice"].get<std::string>().starts_with(
      "Ostrel could not download what it needs"))
      << failure.ok->dump();
  EXPECT_NE((*failure.ok)["details"].get<std::string>().find("ostrel_second"), std::string::npos)
      << failure.ok->dump();
  EXPECT_TRUE(host.wait_stderr("pip's last output:"));
  EXPECT_FALSE(fs::exists(app_dir / "python-cache" / "requirements.sha256"));
  bool probe_reported = false;
  for (const auto& report : host.events("tts-init-progress")) {
    probe_reported |= report["item"] == "ostrel_probe";
  }
  EXPECT_TRUE(probe_reported);

  index.reset();
  index.emplace(served, port);
  const std::size_t retry_mark = host.mark();
  const auto retried =
      host.call("initialize_tts", nlohmann::json::object(), std::chrono::minutes(3));
  ASSERT_TRUE(retried.ok) << retried.describe() << "\n" << host.stderr_text();
  std::vector<std::string> phases;
  for (const auto& phase : host.events("tts-init-phase", retry_mark)) phases.push_back(phase);
  EXPECT_EQ(phases,
            (std::vector<std::string>{"InstallingDependencies", "InitializingPipeline", "Ready"}));
  EXPECT_TRUE(fs::exists(app_dir / "python-cache" / "requirements.sha256"));
  EXPECT_EQ(host.call("get_tts_failure").ok, nlohmann::json(nullptr));
  EXPECT_EQ(host.call("get_tts_status").ok, nlohmann::json(true));
}

}  // namespace
}  // namespace ostrel
