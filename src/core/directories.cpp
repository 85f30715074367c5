#include "core/directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace ostrel {

Result<std::filesystem::path> resolve_app_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / kAppIdentifier;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* entry = ::getpwuid(::getuid())) home = entry->pw_dir;
  }
  if (!home || !*home) return fail("no home directory");
  return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
}

std::filesystem::path executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::filesystem::path resolve_resources_dir() {
  const auto dir = executable_path().parent_path();
  if (dir.filename() == "bin") {
    const auto share = dir.parent_path() / "share" / "ostrel";
    std::error_code error;
    if (std::filesystem::is_directory(share, error)) return share;
  }
  return dir;
}

}  // namespace ostrel
