// A first start against a package index on loopback: pip's simple layout
// served by a real HTTP server, wheels the test builds, the real pip in a real
// virtual environment. What the machine can use (the CPU or CUDA build of
// PyTorch), the progress the screen shows, the marker's tie to its
// environment, and the free-space check before the install.
#include <sys/mount.h>

#include <mutex>

#include "env_fixtures.h"
#include "python_env/bootstrap.h"
#include "python_env/setup_failure.h"
#include "python_env/venv.h"
#include "support/process.h"

namespace ostrel {
namespace {

using namespace envtest;

// pip's simple repository layout: <index>/<normalised name>/<wheel>.
void add_wheel(const fs::path& index, const std::string& name, const std::string& version,
               std::size_t padding = 0) {
  std::string project = name;
  std::replace(project.begin(), project.end(), '_', '-');
  make_wheel(index / project, name, version, padding);
}

// An application whose events are kept, for the progress reports.
class RecordedEvents {
 public:
  explicit RecordedEvents(const fs::path& data_dir)
      : app_(std::make_shared<RecordingPlatform>(
            [this](const PlatformRecord& record) {
              if (record.kind != PlatformRecord::Kind::Event) return;
              std::lock_guard lock(mutex_);
              events_.push_back(record);
            },
            data_dir, data_dir.parent_path() / "resources")) {}

  App& app() { return app_; }
  std::vector<nlohmann::ordered_json> payloads(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::ordered_json> out;
    for (const auto& record : events_) {
      if (record.name == name) out.push_back(record.payload);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<PlatformRecord> events_;
  App app_;
};

class FirstStart : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_python_variables(env_);
    env_.set("OSTREL_PYTHON_BIN", kSystemPython.string());
    add_wheel(root_ / "served" / "simple", "wheel", "0.0.1");
    add_wheel(root_ / "served" / "simple", "torch", "2.7.0", 300'000);
    add_wheel(root_ / "served" / "simple", "ostrel_probe", "1.0", 600'000);
    add_wheel(root_ / "served" / "cpu", "torch", "2.7.0+cpu", 300'000);
    server_.emplace(root_ / "served");
    env_.set("PIP_INDEX_URL", server_->url("simple/"));
  }

  BootstrapOptions options() const {
    // Shaped like the real locks: the CPU build by its address, the CUDA
    // build by its exact version text from the index.
    BootstrapOptions options{{}, "torch==2.7.0\nostrel_probe==1.0", cpu_lock(), cuda_lock()};
    options.nvidia_driver_file = root_ / "nvidia" / "version";
    options.runtime_space_needed = options.packages_space_needed =
        options.gpu_packages_space_needed = 1'000'000;
    return options;
  }

  std::string cpu_lock() const {
    return "torch @ " + server_->url("cpu/torch/torch-2.7.0%2Bcpu-py3-none-any.whl") +
           "\nostrel_probe==1.0";
  }
  static std::string cuda_lock() { return "torch===2.7.0\nostrel_probe==1.0"; }

  Result<PythonEnv> bootstrap(RecordedEvents& recorded, BootstrapOptions chosen) {
    ConsoleCapture quiet;
    return run_on(recorded.app(), ensure_python_env(recorded.app(), std::move(chosen)));
  }

  std::string venv_says(const std::string& program) const {
    auto run = run_process_captured(
        {.program = data() / "python-env" / "bin" / "python", .args = {"-c", program}});
    return run && run->status.success() ? run->output : "failed";
  }

  fs::path data() const { return root_ / "data"; }
  std::string marker() const { return read_text(data() / "python-cache" / "requirements.sha256"); }
  std::string environment_id() const { return read_text(data() / "python-env" / "ostrel-env-id"); }

  TempDir root_;
  ScopedEnv env_;
  std::optional<LocalHttpServer> server_;
};

TEST_F(FirstStart, InstallsTheBuildTheDriverCallsForAndShowsTheWorkWithNumbers) {
  const std::string cpu_text = cpu_lock();
  {
    RecordedEvents recorded(data());
    auto env = bootstrap(recorded, options());
    ASSERT_TRUE(env) << env.error();
    EXPECT_EQ(venv_says("import torch; print(torch.VERSION)"), "2.7.0+cpu\n");
    EXPECT_EQ(marker(), hash_requirements(cpu_text) + " " + environment_id());
    EXPECT_EQ(std::string(std::getenv("HF_HOME")), (data() / "huggingface").string());

    // The install's reports: torch, then the probe, then the installation of
    // both, with the bytes of the files downloaded so far never shrinking.
    std::vector<nlohmann::ordered_json> install;
    for (const auto& report : recorded.payloads("tts-init-progress")) {
      EXPECT_EQ(report["step"], "packages") << report.dump();
      if (report["item"] == "torch" || !install.empty()) install.push_back(report);
    }
    ASSERT_GE(install.size(), 3u);
    std::vector<std::string> seen;
    std::uint64_t bytes = 0;
    for (const auto& report : install) {
      const std::string item = report["item"];
      if (seen.empty() || seen.back() != item) seen.push_back(item);
      EXPECT_GE(report["bytes_done"].get<std::uint64_t>(), bytes) << report.dump();
      bytes = report["bytes_done"];
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"torch", "ostrel_probe", ""}));
    EXPECT_EQ(install.back()["action"], "installing");
    EXPECT_EQ(install.back()["count"], 2);
    EXPECT_GE(bytes, 900'000u) << "both wheels' bytes";
    const auto probe = std::find_if(install.begin(), install.end(),
                                    [](const auto& r) { return r["item"] == "ostrel_probe"; });
    EXPECT_EQ((*probe)["index"], 2);
  }
  {
    // The driver appears: the other build, in the same environment.
    write_text(root_ / "nvidia" / "version", "NVRM version: 550.0\n");
    RecordedEvents recorded(data());
    auto env = bootstrap(recorded, options());
    ASSERT_TRUE(env) << env.error();
    EXPECT_EQ(venv_says("import torch; print(torch.VERSION)"), "2.7.0\n");
    EXPECT_EQ(marker(), hash_requirements(cuda_lock()) + " " + environment_id());
  }
  {
    // Nothing changed: nothing is installed.
    RecordedEvents recorded(data());
    ASSERT_TRUE(bootstrap(recorded, options()));
    EXPECT_TRUE(recorded.payloads("tts-init-progress").empty());
  }
  {
    // A marker from before markers named the build and the environment: the
    // bare digest of the list as pinned, its environment in place, is kept.
    write_text(data() / "python-cache" / "requirements.sha256",
               hash_requirements("torch==2.7.0\nostrel_probe==1.0"));
    RecordedEvents recorded(data());
    ASSERT_TRUE(bootstrap(recorded, options()));
    EXPECT_TRUE(recorded.payloads("tts-init-progress").empty());
  }
  {
    // A deleted environment is made again and gets its packages, although the
    // marker still names the same list.
    fs::remove_all(data() / "python-env");
    RecordedEvents recorded(data());
    auto env = bootstrap(recorded, options());
    ASSERT_TRUE(env) << env.error();
    EXPECT_EQ(venv_says("import ostrel_probe; print(ostrel_probe.VERSION)"), "1.0\n");
    EXPECT_FALSE(recorded.payloads("tts-init-progress").empty());
  }
}

// A small file system of its own for the data directory, when this user may mount one.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const std::string& size) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_F(FirstStart, TooLittleRoomFailsBeforePipWithTheNumbersAndLeavesNoMarker) {
  SmallDisk disk(data(), "64m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  BootstrapOptions chosen = options();
  chosen.packages_space_needed = 200'000'000;
  RecordedEvents recorded(data());
  auto env = bootstrap(recorded, chosen);
  ASSERT_FALSE(env);
  const std::string prefix = "Not enough free space in " +
                             quoted_path_text(data() / "python-cache") +
                             " for the speech packages: 200.0 MB needed, ";
  EXPECT_TRUE(env.error().starts_with(prefix)) << env.error();
  EXPECT_TRUE(env.error().ends_with(" MB free")) << env.error();
  EXPECT_FALSE(fs::exists(data() / "python-cache" / "requirements.sha256"));
  EXPECT_TRUE(recorded.payloads("tts-init-progress").empty()) << "pip never started";

  const SetupAdvice advice = advise_setup_failure(env.error(), "");
  EXPECT_TRUE(advice.retryable);
  EXPECT_TRUE(advice.summary.starts_with("The disk is full")) << advice.summary;
}

}  // namespace
}  // namespace ostrel
