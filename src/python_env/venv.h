// The virtual environment and its pinned packages.
#pragma once

#include <utility>  // before Asio on Boost 1.74

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "python_env/runtime_info.h"

namespace ostrel {

// The pinned requirements carried by the executable (py/requirements.txt
// without its final line feed, so `sha256sum py/requirements.txt` prints the digest).
std::string_view pinned_requirements();

// SHA-256 of the text's UTF-8 bytes, 64 lower-case hexadecimal digits.
std::string hash_requirements(std::string_view text);

// <venv_dir>/bin/python; the environment is created with the runtime's
// interpreter when that file does not exist yet.
boost::asio::awaitable<Result<std::filesystem::path>> ensure_venv(boost::asio::thread_pool& pool,
                                                                  std::filesystem::path venv_dir,
                                                                  RuntimeInfo runtime);

// Installs `requirements` with pip unless the marker in `cache_dir` already
// holds their digest; the marker is written only after pip succeeded.
boost::asio::awaitable<Status> ensure_requirements(boost::asio::thread_pool& pool,
                                                   std::filesystem::path cache_dir,
                                                   std::filesystem::path venv_python,
                                                   std::string requirements);

}  // namespace ostrel
