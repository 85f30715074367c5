// What this machine can use, decided before anything is downloaded: which
// PyTorch build the requirements name, and whether the data directory has
// room for a step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace ostrel {

// Present exactly when the NVIDIA kernel driver is loaded.
inline constexpr const char* kNvidiaDriverFile = "/proc/driver/nvidia/version";

bool nvidia_driver_present(const std::filesystem::path& version_file);

// Which PyTorch build, and so which lock, the machine installs. On Linux
// without the NVIDIA driver the default wheels would bring CUDA libraries the
// machine cannot use. Elsewhere (macOS) the pinned list is used as it is.
enum class TorchBuild { Unchanged, Cpu, Cuda };
TorchBuild torch_build_for(bool nvidia_driver);

// Bytes the user may still write on the file system holding `dir`.
Result<std::uint64_t> free_space(const std::filesystem::path& dir);

// Fails at once with "Not enough free space in <dir> for <what>: <needed>
// needed, <free> free" when less than `needed` bytes are free.
Status check_free_space(const std::filesystem::path& dir, std::uint64_t needed,
                        std::string_view what);

}  // namespace ostrel
