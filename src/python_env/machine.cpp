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

namespace {

// The text with each plain "torch==V" line passed through `change`; whether any was.
template <typename Change>
std::pair<std::string, bool> change_torch_pin(std::string_view requirements, Change change) {
  std::string lines;
  bool changed = false;
  std::string_view rest = requirements;
  for (;;) {
    const auto end = rest.find('\n');
    std::string line(rest.substr(0, end));
    if (line.starts_with("torch==") && !line.starts_with("torch===") &&
        line.find('+') == std::string::npos) {
      line = change(line.substr(7));
      changed = true;
    }
    lines += line;
    if (end == std::string_view::npos) break;
    lines += '\n';
    rest.remove_prefix(end + 1);
  }
  return {lines, changed};
}

}  // namespace

std::string cpu_torch_requirements(std::string_view requirements, std::string_view cpu_index) {
  auto [lines, changed] =
      change_torch_pin(requirements, [](const std::string& v) { return "torch==" + v + "+cpu"; });
  if (!changed) return lines;
  return "--extra-index-url " + std::string(cpu_index) + "\n" + lines;
}

std::string cuda_torch_requirements(std::string_view requirements) {
  return change_torch_pin(requirements, [](const std::string& v) { return "torch===" + v; }).first;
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
