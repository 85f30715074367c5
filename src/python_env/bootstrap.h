// The environment bootstrap: from whatever the machine offers to a prepared
// Python environment for the embedded interpreter.
#pragma once

#include <utility>  // before Asio on Boost 1.74

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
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

// What the product takes from the executable, replaceable for tests.
struct BootstrapOptions {
  // Tried after OSTREL_PYTHON_RUNTIME_URL; the built-in release locations by default.
  std::vector<std::string> default_locations;
  // The pinned requirements by default.
  std::string requirements;

  static BootstrapOptions product();
};

// Runs at most once per process (the speech bridge makes sure of that).
// Ends by setting VIRTUAL_ENV, PYTHONHOME (or removing it), PYTHONPATH,
// PIP_CACHE_DIR and PYTHONDONTWRITEBYTECODE in the process environment,
// which the embedded interpreter reads when it starts.
boost::asio::awaitable<Result<PythonEnv>> ensure_python_env(App app);
boost::asio::awaitable<Result<PythonEnv>> ensure_python_env(App app, BootstrapOptions options);

// The choice of the base interpreter: override, resources, PATH, an earlier
// unpacked runtime, the shipped archive, downloads.
boost::asio::awaitable<Result<RuntimeInfo>> ensure_runtime(
    App app, std::filesystem::path runtime_dir, std::filesystem::path cache_dir,
    std::optional<std::filesystem::path> shipped_archive, std::vector<std::string> default_locations);

void apply_env(const std::filesystem::path& venv_dir,
               const std::optional<std::filesystem::path>& home,
               const std::filesystem::path& site_packages,
               const std::filesystem::path& py_source_dir, const std::filesystem::path& cache_dir);

}  // namespace ostrel
