// The headless server's options: the command line and the "server" object of
// the settings file, checked by the same rules. A value given on the command
// line wins over the settings file, which wins over the defaults; the port,
// voice and speed of the settings file are the window's own settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace ostrel::server_main {

inline constexpr const char* kDefaultHost = "127.0.0.1";

// Unset fields fall back to the next source.
struct ServerOptions {
  std::optional<std::string> host;  // an IPv4 address
  std::optional<std::uint16_t> port;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> api_key_file;
  std::optional<std::string> voice;
  std::optional<float> speed;
  // --wyoming[=PORT]: the Wyoming service on, on PORT or the settings' port.
  std::optional<bool> wyoming;
  std::optional<std::uint16_t> wyoming_port;
};

enum class Action { Run, Help, Version };

struct CommandLine {
  Action action = Action::Run;
  ServerOptions options;
};

// `args` without the program name. Accepts "--name value" and "--name=value".
// The error is one line naming the option and what is wrong with it.
Result<CommandLine> parse_command_line(std::span<const std::string> args);

// The settings file's "server" object: "host" and "api_key_file". Other keys
// are left for others; a missing object is no options.
Result<ServerOptions> options_from_settings(const nlohmann::json& settings_file);

// Fields of `over` replace those of `under`.
ServerOptions merged(ServerOptions under, const ServerOptions& over);

// True for 127.0.0.0/8.
bool is_loopback_host(std::string_view host);

std::string usage_text();

}  // namespace ostrel::server_main
