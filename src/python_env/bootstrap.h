// The environment bootstrap: from whatever the machine offers to a prepared
// Python environment for the embedded interpreter.
#pragma once

#include <utility>  // before Asio on Boost 1.74

#include <boost/asio/awaitable.hpp>
#include <filesystem>

#include "app/app.h"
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

// Runs at most once per process (the speech bridge makes sure of that).
boost::asio::awaitable<Result<PythonEnv>> ensure_python_env(App app);

}  // namespace ostrel
