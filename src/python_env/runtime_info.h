// The base interpreter chosen for the virtual environment.
#pragma once

#include <filesystem>
#include <optional>

#include "support/result.h"

namespace ostrel {

struct RuntimeInfo {
  std::filesystem::path python;
  // The installation root (holding bin/ and lib/); present exactly for runtimes
  // that the application ships or unpacked itself, which are `managed`.
  std::optional<std::filesystem::path> home;
  bool managed = false;
};

// A discovery step: a runtime, nothing (try the next step), or an error that
// ends the discovery.
using ProbeResult = Result<std::optional<RuntimeInfo>>;

}  // namespace ostrel
