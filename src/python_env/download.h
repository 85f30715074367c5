// Downloading a runtime archive and unpacking it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python_env/setup_progress.h"
#include "support/result.h"

namespace ostrel {

// Where python-build-standalone publishes its releases; a location is this,
// "/", the release tag, "/" and the file name.
inline constexpr const char* kRuntimeReleaseBase =
    "https://github.com/astral-sh/python-build-standalone/releases/download";

// The built-in locations, newest release first, each file name once with its
// "+" percent-encoded and once literal: the install_only builds for this
// operating system, processor and the linked Python minor version whose
// digest is pinned. A build without a pinned digest is never offered, since
// its bytes could not be checked before they are run.
std::vector<std::string> default_runtime_locations();

// The SHA-256 an archive must have before it is unpacked, when its file name
// (the location's last segment, "%2B" read as "+") is one of the published
// builds we download by default; nothing for other names, such as those of a
// location the user chose.
std::optional<std::string_view> pinned_runtime_digest(std::string_view location);

// What one download may take: a server that accepts and then stalls, or sends
// redirects without end, fails in bounded time instead of holding the start.
struct DownloadLimits {
  long connect_timeout_seconds = 30;
  // The transfer fails when fewer than `stall_bytes_per_second` arrive per
  // second over `stall_seconds`, waiting for the response included.
  long stall_seconds = 60;
  long stall_bytes_per_second = 1024;
  long max_redirects = 10;
};

// One blocking job: GET `location` into a temporary file in `cache_dir` (removed
// when the job ends) and unpack it into `runtime_dir`, choosing the format by
// the location's ending. `progress` hears the bytes as they arrive (a few
// times a second) and the start of the unpacking.
Status download_and_extract(const std::string& location, const std::filesystem::path& cache_dir,
                            const std::filesystem::path& runtime_dir,
                            const DownloadLimits& limits = {}, const ProgressSink& progress = {});

}  // namespace ostrel
