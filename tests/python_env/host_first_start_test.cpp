// A first start of the headless host on an empty machine: `initialize_tts`
// downloads a runtime from a loopback server, unpacks it, creates the virtual
// environment with it, writes the speech module and starts the embedded
// interpreter from that runtime; a second start finds everything in place.
//
// pip is the one step left out here: the pinned list names a wheel by its web
// address, which no offline index can serve. The requirements marker is
// therefore written beforehand, and the stand-in speech package sits where pip
// would have put kokoro (the library-level tests run the real pip).
#include "env_fixtures.h"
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
  envtest::write_text(app_dir / "python-cache" / "requirements.sha256",
                      hash_requirements(pinned_requirements()));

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

}  // namespace
}  // namespace ostrel
