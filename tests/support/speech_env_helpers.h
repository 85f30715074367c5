// A data directory in which the speech engine starts without downloading or
// installing anything.
#pragma once

#include <filesystem>

namespace ostrel::testing {

// Prepares `data_dir` (an application data directory): a virtual environment
// of Debian's python3.11 that sees the system's numpy and soundfile, the
// stand-in model installed in it where pip would put kokoro, and the
// requirements marker of the pinned list. Fails the current test on error.
void prepare_speaking_environment(const std::filesystem::path& data_dir);

}  // namespace ostrel::testing
