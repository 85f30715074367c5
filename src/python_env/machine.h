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
// PyTorch's own index of its CPU-only wheels (local version "+cpu").
inline constexpr const char* kTorchCpuIndex = "https://download.pytorch.org/whl/cpu";

bool nvidia_driver_present(const std::filesystem::path& version_file);

// Which PyTorch build the requirements name. On Linux without the NVIDIA
// driver the default wheels would bring CUDA libraries the machine cannot use.
// Elsewhere (macOS) the requirements stay exactly as they are.
enum class TorchBuild { Unchanged, Cpu, Cuda };
TorchBuild torch_build_for(bool nvidia_driver);

// The requirements with the torch pin turned into its "+cpu" build from
// `cpu_index`: "--extra-index-url <cpu_index>" as the first line, then the
// lines with "torch==V" as "torch==V+cpu". pip takes index options only as
// global lines of a requirements file, not per requirement, so the index is
// added for the whole list; the exact "+cpu" pin keeps pip from choosing the
// CUDA build of the same version from the other index. Text without a torch
// pin is returned unchanged.
std::string cpu_torch_requirements(std::string_view requirements, std::string_view cpu_index);

// The requirements with "torch==V" as "torch===V": only the exact version
// text, so an installed "V+cpu" (which "==V" accepts, local versions aside) is
// replaced by the default CUDA build once the driver appears.
std::string cuda_torch_requirements(std::string_view requirements);

// Bytes the user may still write on the file system holding `dir`.
Result<std::uint64_t> free_space(const std::filesystem::path& dir);

// Fails at once with "Not enough free space in <dir> for <what>: <needed>
// needed, <free> free" when less than `needed` bytes are free.
Status check_free_space(const std::filesystem::path& dir, std::uint64_t needed,
                        std::string_view what);

}  // namespace ostrel
