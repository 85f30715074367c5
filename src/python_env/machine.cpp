#include "python_env/machine.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "support/system_error.h"
#include "support/text_format.h"

namespace ostrel {

namespace fs = std::filesystem;

bool nvidia_driver_present(const fs::path& version_file) {
  std::error_code error;
  return fs::exists(version_file, error);
}

TorchBuild torch_build_for([[maybe_unused]] bool nvidia_driver) {
#if defined(__linux__)
  return nvidia_driver ? TorchBuild::Cuda : TorchBuild::Cpu;
#else
  return TorchBuild::Unchanged;
#endif
}

Result<std::uint64_t> free_space(const fs::path& dir) {
  struct statvfs info {};
  if (::statvfs(dir.c_str(), &info) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

Status check_free_space(const fs::path& dir, std::uint64_t needed, std::string_view what) {
  auto available = free_space(dir);
  // A file system that cannot say how much room it has is given the benefit of
  // the doubt: the step itself reports a full disk.
  if (!available || *available >= needed) return {};
  return fail("Not enough free space in " + quoted_path(dir) + " for " + std::string(what),
              byte_size_text(needed) + " needed, " + byte_size_text(*available) + " free");
}

}  // namespace ostrel
