// The environment bootstrap: from whatever the machine offers to a prepared
// Python environment for the embedded interpreter.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "python_env/machine.h"
#include "python_env/runtime_info.h"
#include "support/result.h"

namespace ostrel {

struct PythonEnv {
  std::filesystem::path python_home;
  std::filesystem::path venv_dir;
  std::filesystem::path python_bin;
  std::filesystem::path site_packages;
  std::filesystem::path py_source_dir;
  std::filesystem::path cache_dir;
};

// What the product takes from the executable and the machine, replaceable for tests.
struct BootstrapOptions {
  // Tried after OSTREL_PYTHON_RUNTIME_URL; the built-in release locations by default.
  std::vector<std::string> default_locations;
  // The pinned top-level list, installed as it is where there is no lock (macOS).
  std::string requirements;
  // The Linux locks (py/lock): every package pinned with its sha256, PyTorch's
  // CPU build by address or its default CUDA build from PyPI.
  std::string cpu_lock;
  std::string cuda_lock;
  // The file whose presence says the NVIDIA driver is loaded. The product reads
  // OSTREL_NVIDIA_DRIVER_FILE instead only in a development tree (OSTREL_DEV_TREE=1).
  std::filesystem::path nvidia_driver_file = kNvidiaDriverFile;
  // Free space each large step needs in the data directory before it starts.
  std::uint64_t runtime_space_needed = 300'000'000;
  std::uint64_t packages_space_needed = 2'500'000'000;      // with PyTorch's CPU build
  std::uint64_t gpu_packages_space_needed = 9'000'000'000;  // with its CUDA build

  static BootstrapOptions product();
};

// The requirements this machine installs, by torch_build_for(): the CPU lock
// without the NVIDIA driver, the CUDA lock with it, the pinned list on macOS
// and wherever the build's lock is empty.
std::string requirements_for_machine(const BootstrapOptions& options);

// Where the speech module's model and voice files go: a Hugging Face home
// inside the data directory, so that removing it removes everything.
std::filesystem::path model_home(const std::filesystem::path& data_dir);

// Runs once at a time (the speech bridge makes sure of that); a failure whose
// cause can pass may be followed by another run in the same process.
// Ends by setting VIRTUAL_ENV, PYTHONHOME (or removing it), PYTHONPATH,
// PIP_CACHE_DIR, PYTHONDONTWRITEBYTECODE and HF_HOME (model_home) in the
// process environment, which the embedded interpreter reads when it starts.
// Reports the downloads and pip's work as "tts-init-progress" events.
boost::asio::awaitable<Result<PythonEnv>> ensure_python_env(App app);
boost::asio::awaitable<Result<PythonEnv>> ensure_python_env(App app, BootstrapOptions options);

// The choice of the base interpreter: override, resources, PATH, an earlier
// unpacked runtime, the shipped archive, downloads.
boost::asio::awaitable<Result<RuntimeInfo>> ensure_runtime(
    App app, std::filesystem::path runtime_dir, std::filesystem::path cache_dir,
    std::optional<std::filesystem::path> shipped_archive,
    std::vector<std::string> default_locations, std::uint64_t runtime_space_needed = 0);

void apply_env(const std::filesystem::path& venv_dir,
               const std::optional<std::filesystem::path>& home,
               const std::filesystem::path& site_packages,
               const std::filesystem::path& py_source_dir, const std::filesystem::path& cache_dir);

}  // namespace ostrel
