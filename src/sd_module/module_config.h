// Where the module finds Ostrel's server: the port and the optional API key
// of Ostrel's settings file, overridden by the module's own configuration file
// (ostrel.conf: "OstrelPort 3000", "OstrelApiKey "..."").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace ostrel::sd {

inline constexpr std::uint16_t kDefaultPort = 3000;

struct ServerAddress {
  std::uint16_t port = kDefaultPort;
  std::string api_key;  // empty: no Authorization header
};

struct ConfigOptions {
  std::optional<std::uint16_t> port;
  std::optional<std::string> api_key;
};

// The dotconf text of ostrel.conf: "#" comments, an option name (case does not
// matter) and its value, quoted or not. Unknown options are ignored, as other
// modules' options may share the file; a bad port is an error.
Result<ConfigOptions> parse_module_config(std::string_view text);

// <XDG_DATA_HOME or ~/.local/share>/com.ostrel.tts/settings.json; none when
// neither variable gives an absolute directory.
std::optional<std::filesystem::path> settings_file_path();

// The settings file's port (app_settings.port) and key (app_settings.api_key,
// a top-level api_key, or the first line of server.api_key_file), under the
// module's options. A missing or unreadable settings file leaves the defaults.
ServerAddress resolve_server_address(const ConfigOptions& options,
                                     const std::optional<std::filesystem::path>& settings_file);

}  // namespace ostrel::sd
