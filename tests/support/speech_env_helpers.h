// A data directory in which the speech engine starts without downloading or
// installing anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/host_process_helpers.h"

namespace ostrel::testing {

// Prepares `data_dir` (an application data directory): a virtual environment
// of Debian's python3.11 that sees the system's numpy and soundfile, the
// stand-in model installed in it where pip would put kokoro, and the
// requirements marker of the pinned list. Fails the current test on error.
void prepare_speaking_environment(const std::filesystem::path& data_dir);

// What a speaking host's settings say besides its port.
struct SpeakingDefaults {
  std::string voice = "af_heart";
  double speed = 1.0;
};

// A host on `data_home` (whose "com.ostrel.tts" was prepared above) speaking
// with Debian's python3.11, its HTTP server running on `port`; `extra_env` is
// added to its environment. Fails the current test when the server does not
// come up.
std::unique_ptr<HostProcess> start_speaking_server(
    const std::filesystem::path& data_home, std::uint16_t port, SpeakingDefaults defaults = {},
    std::map<std::string, std::optional<std::string>> extra_env = {});

}  // namespace ostrel::testing
