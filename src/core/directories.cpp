/*
 * Resolves per-user directories by the XDG base directory rules, falling back to home-relative
 * paths or /tmp, and finds shipped resources from the executable's own path. The data and cache
 * lookups fail only when no home directory can be found, while the runtime directory always yields
 * a path.
 */
#include "core/directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ostrel {

namespace {

// The base directory named by `variable` (used only when absolute, as the XDG
// base directory rules ask), else `fallback` under the home directory; the
// application's own directory inside it.
Result<std::filesystem::path> xdg_app_dir(const char* variable, const char* fallback) {
  if (const char* xdg = std::getenv(variable); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / kAppIdentifier;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    // An unset or empty HOME falls back to the password database entry for the real user id.
    if (const passwd* entry = ::getpwuid(::getuid())) home = entry->pw_dir;
  }
  if (!home || !*home) return fail("no home directory");
  return std::filesystem::path(home) / fallback / kAppIdentifier;
}

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir() {
  return xdg_app_dir("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> resolve_app_cache_dir() { return xdg_app_dir("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path resolve_app_runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') return std::filesystem::path(runtime) / kAppIdentifier;
  // The uid suffix keeps users who share /tmp apart, so uid 1000 gives /tmp/com.ostrel.tts-1000.
  return std::filesystem::path("/tmp") / (std::string(kAppIdentifier) + "-" + std::to_string(::getuid()));
}

std::filesystem::path executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  // If the link cannot be read the result is an empty path, and resolve_resources_dir then returns
  // an empty path as well.
  return error ? std::filesystem::path() : path;
}

std::filesystem::path resolve_resources_dir() {
  const auto dir = executable_path().parent_path();
  // For example, /usr/bin/ostrel gives /usr/share/ostrel when that directory exists.
  if (dir.filename() == "bin") {
    const auto share = dir.parent_path() / "share" / "ostrel";
    std::error_code error;
    if (std::filesystem::is_directory(share, error)) return share;
  }
  return dir;
}

}  // namespace ostrel
