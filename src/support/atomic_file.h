// Whole-file writes that never leave a half-written file under the final name:
// the content goes to a temporary file in the same directory, is flushed, and
// is renamed over the target.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace ostrel {

// A symbolic link is written through: its target gets the content. Error texts
// carry the system's description of the failed step. The temporary file is
// created with `mode` (less the umask), so a file meant for its owner alone is
// never readable by others, not even for a moment.
Status write_file_atomically(const std::filesystem::path& target, std::string_view content,
                             unsigned mode = 0666);

// Whether `name` is one of the temporary names write_file_atomically uses:
// "." + the target's name + "." + process id + "-" + counter + ".tmp".
bool is_atomic_write_temp_name(std::string_view name);

// A writer killed between creating its temporary file and the rename leaves
// the file behind for good. Removes the temporary files of that pattern (or of
// the extra pattern `also`, when given) directly in `dir` whose last change is
// older than `min_age`, so that a write still running in another process is
// left alone. Returns how many were removed; errors only skip entries.
std::size_t sweep_stale_temp_files(const std::filesystem::path& dir, std::chrono::seconds min_age,
                                   bool (*also)(std::string_view name) = nullptr);

}  // namespace ostrel
