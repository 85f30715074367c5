// Shared pieces of the speech tests: an application over the recording
// platform, running awaitables to completion, and the stand-in environment
// that puts the real speech module and the stand-in model on the embedded
// interpreter's path.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "host/recording_platform.h"
#include "python_env/bootstrap.h"
#include "support/host_process_helpers.h"

namespace ostrel::testing {

// An App whose data directory is a fresh temp dir; keeps every event it emits.
class RecordedApp {
 public:
  RecordedApp()
      : app_(std::make_shared<RecordingPlatform>(
            [this](const PlatformRecord& record) {
              std::lock_guard lock(mutex_);
              records_.push_back(record);
            },
            data_.path() / "com.ostrel.tts", data_.path() / "resources")) {}
  ~RecordedApp() { app_.shutdown(); }

  const App& app() const { return app_; }
  std::filesystem::path data_dir() const { return data_.path() / "com.ostrel.tts"; }

  // Payloads of the events named `name`, in order.
  std::vector<nlohmann::ordered_json> events(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::ordered_json> out;
    for (const auto& record : records_) {
      if (record.kind == PlatformRecord::Kind::Event && record.name == name)
        out.push_back(record.payload);
    }
    return out;
  }

 private:
  TempDir data_;
  mutable std::mutex mutex_;
  std::vector<PlatformRecord> records_;
  App app_;
};

// Runs `op` on the application's shared runtime and waits for its value.
template <typename T>
T run_to_end(const App& app, boost::asio::awaitable<T> op) {
  return boost::asio::co_spawn(app.runtime(), std::move(op), boost::asio::use_future).get();
}

inline std::filesystem::path standin_model_dir() {
  return std::filesystem::path(OSTREL_TEST_FIXTURES) / "standin_model";
}

// The product's speech module with the stand-in model, on Debian's python3.11
// (whose dist-packages provide numpy and soundfile).
inline PythonEnv standin_env(const std::filesystem::path& scratch) {
  PythonEnv env;
  env.python_home = "/usr";
  env.venv_dir = scratch / "python-env";
  env.python_bin = "/usr/bin/python3.11";
  env.site_packages = standin_model_dir();
  env.py_source_dir = std::filesystem::path(OSTREL_SOURCE_DIR) / "py";
  env.cache_dir = scratch / "python-cache";
  return env;
}

// Sets what the bootstrap would set for this environment before the
// interpreter starts (no bytecode next to the sources, no foreign home).
inline void apply_standin_process_env() {
  ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
  ::unsetenv("PYTHONHOME");
  ::unsetenv("PYTHONPATH");
}

}  // namespace ostrel::testing
