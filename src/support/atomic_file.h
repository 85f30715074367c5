// Whole-file writes that never leave a half-written file under the final name:
// the content goes to a temporary file in the same directory, is flushed, and
// is renamed over the target.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace ostrel {

// A symbolic link is written through: its target gets the content. Error texts
// carry the system's description of the failed step.
Status write_file_atomically(const std::filesystem::path& target, std::string_view content);

}  // namespace ostrel
