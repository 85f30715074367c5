// Where the application keeps its data and finds its shipped resources.
#pragma once

#include <filesystem>

#include "support/result.h"

namespace ostrel {

inline constexpr const char* kAppIdentifier = "com.ostrel.tts";

// $XDG_DATA_HOME/com.ostrel.tts, or ~/.local/share/com.ostrel.tts.
Result<std::filesystem::path> resolve_app_data_dir();
// $XDG_CACHE_HOME/com.ostrel.tts, or ~/.cache/com.ostrel.tts.
Result<std::filesystem::path> resolve_app_cache_dir();
// $XDG_RUNTIME_DIR/com.ostrel.tts, or /tmp/com.ostrel.tts-<uid>.
std::filesystem::path resolve_app_runtime_dir();
// The directory of the running executable in a build tree; <prefix>/share/ostrel
// when the executable is installed as <prefix>/bin/ostrel and that directory exists.
std::filesystem::path resolve_resources_dir();
// The running executable's own path.
std::filesystem::path executable_path();

}  // namespace ostrel
