// The virtual environment and its pinned packages.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "python_env/machine.h"
#include "python_env/runtime_info.h"
#include "python_env/setup_progress.h"

namespace ostrel {

// The pinned requirements carried by the executable (py/requirements.txt
// without its final line feed, so `sha256sum py/requirements.txt` prints the digest).
std::string_view pinned_requirements();

// The lock of a PyTorch build as the executable carries it (py/lock/linux-cpu.txt
// or linux-cuda.txt, made by scripts/lock_speech_packages.py); the pinned list
// for TorchBuild::Unchanged.
std::string_view locked_requirements(TorchBuild build);

// SHA-256 of the text's UTF-8 bytes, 64 lower-case hexadecimal digits.
std::string hash_requirements(std::string_view text);

// <venv_dir>/bin/python; the environment is created with the runtime's
// interpreter when that file does not exist yet.
boost::asio::awaitable<Result<std::filesystem::path>> ensure_venv(boost::asio::thread_pool& pool,
                                                                  std::filesystem::path venv_dir,
                                                                  RuntimeInfo runtime);

// The identity of the environment in `venv_dir`: a random id kept in the
// environment's file "ostrel-env-id", written when it is missing. The marker
// records it beside the digest, so a deleted or replaced environment (which
// has another id, or none) gets the packages installed again.
Result<std::string> environment_identity(const std::filesystem::path& venv_dir);

struct InstallOptions {
  // The environment's identity; the marker holds "<digest> <identity>", or the
  // bare digest when this is empty.
  std::string environment_id;
  // Further marker contents that count as matching: the bootstrap passes the
  // bare digest of the pinned list (what markers held before they named the
  // build and the environment) when the environment was there already.
  std::vector<std::string> also_accepted;
  // Checked in the cache directory before pip runs; 0 skips the check.
  std::uint64_t space_needed = 0;
  // pip's progress, parsed from its output (which still reaches the console).
  ProgressSink progress;
};

// Installs `requirements` with pip unless the marker in `cache_dir` already
// holds their digest (and the environment's identity); the marker is written
// only after pip succeeded. A failed pip leaves its last output lines in
// setup_failure_details().
boost::asio::awaitable<Status> ensure_requirements(boost::asio::thread_pool& pool,
                                                   std::filesystem::path cache_dir,
                                                   std::filesystem::path venv_python,
                                                   std::string requirements,
                                                   InstallOptions options = {});

}  // namespace ostrel
