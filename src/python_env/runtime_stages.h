// The discovery steps that unpack a runtime: a shipped archive, then downloads.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "python_env/runtime_info.h"
#include "python_env/setup_progress.h"

namespace ostrel {

// The first of the shipped runtime archives that exists: in the resources
// directory, its "python" directory, then (only when development_tree_requested())
// the development tree's py directory under the working directory.
std::optional<std::filesystem::path> find_embedded_runtime_archive(const App& app);

// Unpacks the shipped archive (when there is one) into the runtime directory
// and resolves the interpreter in it.
ProbeResult run_archive_stage(const std::optional<std::filesystem::path>& archive,
                              const std::filesystem::path& runtime_dir);

// Tries OSTREL_PYTHON_RUNTIME_URL, then `default_locations`, one download at a
// time, then python3 on PATH; ends with a runtime or the final error text.
// With less than `space_needed` bytes free in the runtime directory it fails
// at once, before any download.
boost::asio::awaitable<Result<RuntimeInfo>> run_download_stage(
    boost::asio::thread_pool& pool, std::filesystem::path runtime_dir,
    std::filesystem::path cache_dir, std::vector<std::string> default_locations,
    std::uint64_t space_needed = 0, ProgressSink progress = {});

}  // namespace ostrel
