#include "python_env/bootstrap.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "python_env/download.h"
#include "python_env/layout.h"
#include "python_env/probes.h"
#include "python_env/py_source_dir.h"
#include "python_env/runtime_stages.h"
#include "python_env/setup_failure.h"
#include "python_env/venv.h"
#include "support/system_error.h"
#include "support/utf8.h"

namespace ostrel {

namespace fs = std::filesystem;

BootstrapOptions BootstrapOptions::product() {
  BootstrapOptions options{default_runtime_locations(), std::string(pinned_requirements()),
                           std::string(locked_requirements(TorchBuild::Cpu)),
                           std::string(locked_requirements(TorchBuild::Cuda))};
  if (!development_tree_requested()) return options;
  // A development tree may point the machine checks and the package list at
  // fixtures, so that a whole first start runs against a local package index.
  // A list given there is installed as it is, whichever build the machine calls for.
  auto variable = [](const char* name) -> const char* {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
  };
  if (const char* driver = variable("OSTREL_NVIDIA_DRIVER_FILE")) {
    options.nvidia_driver_file = driver;
  }
  if (const char* file = variable("OSTREL_REQUIREMENTS_FILE")) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in && (text << in.rdbuf())) {
      std::string list = text.str();
      while (list.ends_with('\n')) list.pop_back();
      options.requirements = options.cpu_lock = options.cuda_lock = list;
    }
  }
  return options;
}

std::string requirements_for_machine(const BootstrapOptions& options) {
  switch (torch_build_for(nvidia_driver_present(options.nvidia_driver_file))) {
    case TorchBuild::Cpu:
      if (!options.cpu_lock.empty()) return options.cpu_lock;
      break;
    case TorchBuild::Cuda:
      if (!options.cuda_lock.empty()) return options.cuda_lock;
      break;
    case TorchBuild::Unchanged: break;
  }
  return options.requirements;
}

fs::path model_home(const fs::path& data_dir) { return data_dir / "huggingface"; }

namespace {

// Weak: the sink may be held by the interpreter for the process's life, and
// dropped on a runtime thread; neither may keep or end the application.
ProgressSink emitting_progress(const App& app) {
  return [weak = app.weak()](const SetupProgress& progress) {
    try {
      if (auto app = weak.lock()) app->emit(kProgressEvent, progress_json(progress));
    } catch (...) {
      // A report the screen misses is no reason to stop the installation.
    }
  };
}

}  // namespace

boost::asio::awaitable<Result<RuntimeInfo>> ensure_runtime(
    App app, fs::path runtime_dir, fs::path cache_dir, std::optional<fs::path> shipped_archive,
    std::vector<std::string> default_locations, std::uint64_t runtime_space_needed) {
  // Each step yields a runtime (done), nothing (next step) or an error (done).
  const std::function<ProbeResult()> steps[] = {
      [] { return probe_override(); }, [&] { return probe_resource_runtime(app); },
      [] { return probe_search_path(); }, [&] { return probe_previous_runtime(runtime_dir); },
      [&] { return run_archive_stage(shipped_archive, runtime_dir); }};
  for (const auto& step : steps) {
    auto found = step();
    if (!found) co_return fail(found.error());
    if (*found) co_return std::move(**found);
  }
  co_return co_await run_download_stage(app.blocking_pool(), runtime_dir, cache_dir,
                                        std::move(default_locations), runtime_space_needed,
                                        emitting_progress(app));
}

void apply_env(const fs::path& venv_dir, const std::optional<fs::path>& home,
               const fs::path& site_packages, const fs::path& py_source_dir,
               const fs::path& cache_dir) {
  ::setenv("VIRTUAL_ENV", venv_dir.c_str(), 1);
  if (!home) {
    ::unsetenv("PYTHONHOME");
  } else if (!home->empty()) {
    ::setenv("PYTHONHOME", home->c_str(), 1);
  }
  const std::string python_path =
      lossy_utf8(site_packages.native()) + ":" + lossy_utf8(py_source_dir.native());
  ::setenv("PYTHONPATH", python_path.c_str(), 1);
  ::setenv("PIP_CACHE_DIR", cache_dir.c_str(), 1);
  ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
}

boost::asio::awaitable<Result<PythonEnv>> ensure_python_env(App app) {
  BootstrapOptions options = BootstrapOptions::product();
  co_return co_await ensure_python_env(std::move(app), std::move(options));
}

boost::asio::awaitable<Result<PythonEnv>> ensure_python_env(App app, BootstrapOptions options) {
  using namespace python_env;
  auto data_dir = app.app_data_dir();
  if (!data_dir) co_return fail("Failed to get app data dir", data_dir.error());
  const fs::path runtime_dir = *data_dir / kRuntimeDirName;
  const fs::path venv_dir = *data_dir / kVenvDirName;
  const fs::path cache_dir = *data_dir / kCacheDirName;

  auto py_source_dir = locate_py_source_dir(app, *data_dir);
  if (!py_source_dir) co_return fail(py_source_dir.error());

  std::error_code error;
  fs::create_directories(runtime_dir, error);
  if (error) co_return fail("Create runtime dir failed", os_error_text(error));
  fs::create_directories(cache_dir, error);
  if (error) co_return fail("Create cache dir failed", os_error_text(error));

  auto shipped_archive = find_embedded_runtime_archive(app);
  set_setup_failure_details("");
  auto runtime =
      co_await ensure_runtime(app, runtime_dir, cache_dir, std::move(shipped_archive),
                              std::move(options.default_locations), options.runtime_space_needed);
  if (!runtime) co_return fail(runtime.error());

  std::error_code venv_error;
  const bool venv_existed = fs::exists(venv_dir / "bin" / "python", venv_error);
  auto venv_python = co_await ensure_venv(app.blocking_pool(), venv_dir, *runtime);
  if (!venv_python) co_return fail(venv_python.error());

  const fs::path site_packages =
      venv_dir / "lib" / ("python" + std::string(kRequiredVersion)) / "site-packages";
  auto environment_id = environment_identity(venv_dir);
  if (!environment_id) co_return fail(environment_id.error());
  const bool gpu_build =
      torch_build_for(nvidia_driver_present(options.nvidia_driver_file)) != TorchBuild::Cpu;
  // A marker from before markers named the build and the environment holds the
  // bare digest of the pinned list. Its environment works (the default PyTorch
  // build runs on a CPU too), so it is kept rather than downloaded again; a
  // new environment is always installed.
  std::vector<std::string> legacy;
  if (venv_existed) legacy.push_back(hash_requirements(options.requirements));
  InstallOptions install{
      .environment_id = std::move(*environment_id),
      .also_accepted = std::move(legacy),
      .space_needed = gpu_build ? options.gpu_packages_space_needed : options.packages_space_needed,
      .progress = emitting_progress(app)};
  auto installed =
      co_await ensure_requirements(app.blocking_pool(), cache_dir, *venv_python,
                                   requirements_for_machine(options), std::move(install));
  if (!installed) co_return fail(installed.error());

  apply_env(venv_dir, runtime->home, site_packages, *py_source_dir, cache_dir);
  ::setenv("HF_HOME", model_home(*data_dir).c_str(), 1);
  co_return PythonEnv{runtime->home.value_or(runtime_dir),
                      venv_dir,
                      *venv_python,
                      site_packages,
                      *py_source_dir,
                      cache_dir};
}

}  // namespace ostrel
