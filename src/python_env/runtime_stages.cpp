/*
 * Obtains a Python runtime by unpacking one. find_embedded_runtime_archive picks a shipped
 * archive, and run_archive_stage extracts it into the runtime directory and resolves the
 * interpreter there. run_download_stage downloads into that same directory, one location at a time
 * on the thread pool, then falls back to python3 on PATH. Each stage answers with a runtime, with
 * nothing, or with an error text.
 */
#include "python_env/runtime_stages.h"

#include <cstdlib>

#include "python_env/archive.h"
#include "python_env/blocking_job.h"
#include "python_env/download.h"
#include "python_env/interpreter.h"
#include "python_env/layout.h"
#include "python_env/machine.h"
#include "python_env/probes.h"
#include "python_env/py_source_dir.h"
#include "support/console.h"
#include "support/utf8.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// symlink_status makes a dangling link count as present; a lookup error gives false.
bool exists_any(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

std::optional<fs::path> find_embedded_runtime_archive(const App& app) {
  std::vector<fs::path> candidates;
  if (const fs::path resources = app.resources_dir(); !resources.empty()) {
    candidates.push_back(resources / "python-runtime.tar.gz");
    candidates.push_back(resources / "python-runtime.tar.zst");
    candidates.push_back(resources / "python" / "python-runtime.tar.gz");
    candidates.push_back(resources / "python" / "python-runtime.tar.zst");
  }
  std::error_code error;
  // The working directory is consulted only when current_path succeeded and the development tree
  // was requested, and only after the resources' candidates.
  if (const fs::path cwd = fs::current_path(error); !error && development_tree_requested()) {
    candidates.push_back(cwd / python_env::kNativeTreeDir / "py" / "python-runtime.tar.gz");
    candidates.push_back(cwd / python_env::kNativeTreeDir / "py" / "python-runtime.tar.zst");
  }
  for (const auto& candidate : candidates) {
    if (exists_any(candidate)) return candidate;
  }
  return std::nullopt;
}

ProbeResult run_archive_stage(const std::optional<fs::path>& archive, const fs::path& runtime_dir) {
  // A missing or vanished archive means try the next step; an extraction failure ends the
  // discovery.
  if (!archive || !exists_any(*archive)) return std::nullopt;
  console_line("📦 Extracting embedded Python runtime...");
  if (auto extracted = extract_archive_from_path(*archive, runtime_dir); !extracted) {
    return fail(extracted.error());
  }
  return resolve_unpacked_runtime(runtime_dir);
}

boost::asio::awaitable<Result<RuntimeInfo>> run_download_stage(
    boost::asio::thread_pool& pool, fs::path runtime_dir, fs::path cache_dir,
    std::vector<std::string> default_locations, std::uint64_t space_needed, ProgressSink progress) {
  console_line("⚠️  No compatible system Python found, downloading runtime...");
  if (space_needed > 0) {
    if (auto room = check_free_space(runtime_dir, space_needed, "the Python runtime"); !room) {
      co_return fail(room.error());
    }
  }
  std::vector<std::string> locations;
  if (const char* override_location = std::getenv("OSTREL_PYTHON_RUNTIME_URL");
      override_location != nullptr && is_valid_utf8(override_location)) {
    locations.emplace_back(override_location);
  }
  // Only the override can have been added so far, so a size of one means locations[0] is the
  // user's own.
  const bool has_override = locations.size() == 1;
  locations.insert(locations.end(), default_locations.begin(), default_locations.end());

  std::optional<std::string> last_error;
  // The user's own location failing is the news, whatever the built-in ones
  // answered after it (without a network, a name-resolution error).
  std::optional<std::string> override_error;
  bool later_error = false;
  for (std::size_t i = 0; i < locations.size(); ++i) {
    const std::string& location = locations[i];
    // The job captures copies, so it owns its strings while this coroutine waits on the pool.
    auto job = [location, cache_dir, runtime_dir, progress] {
      return download_and_extract(location, cache_dir, runtime_dir, {}, progress);
    };
    auto downloaded =
        co_await run_blocking_job<void>(pool, std::move(job), "Runtime download task failed");
    if (!downloaded) {
      console_line("Runtime download from " + location + " failed: " + downloaded.error());
      last_error = downloaded.error();
      if (i == 0 && has_override) {
        override_error =
            "OSTREL_PYTHON_RUNTIME_URL (" + location + ") failed: " + downloaded.error();
      } else {
        later_error = true;
      }
      continue;
    }
    // A download that unpacked but holds no interpreter moves on to the next location without
    // recording an error.
    auto resolved = resolve_unpacked_runtime(runtime_dir);
    if (!resolved) co_return fail(resolved.error());
    if (*resolved) co_return std::move(**resolved);
  }

  if (auto python = find_on_search_path("python3")) {
    if (auto checked = check_python_version(*python); !checked) co_return fail(checked.error());
    co_return RuntimeInfo{*python, std::nullopt, false};
  }
  // No location failed here: there were none, or none held an interpreter.
  if (!last_error) {
    co_return fail(
        "Python runtime not found. Set OSTREL_PYTHON_RUNTIME_URL to a valid Python build.");
  }
  // For example, the override fails with A and a built-in location with B, so the text ends "Last
  // error: B. OSTREL_PYTHON_RUNTIME_URL (...) failed: A". If only the override failed, last_error
  // is its text already and nothing is added.
  std::string text = "Python runtime not found; all downloads failed. Last error: " + *last_error;
  if (override_error && later_error) text += ". " + *override_error;
  co_return fail(text);
}

}  // namespace ostrel
