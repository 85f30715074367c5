/*
 * Turns command-line arguments and the settings file's "server" object into ServerOptions, sending
 * each value through the same readers so both sources are checked alike. parse_command_line
 * handles --wyoming itself and passes every other option to apply_option, which picks a reader and
 * stores its result through assign. options_from_settings reuses apply_option under the
 * command-line names and rewrites its errors to name the settings key. merged then layers one
 * ServerOptions over another, and takes_value and apply_option must name the same options.
 */
#include "server_main/options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <utility>

#include "tts/voices.h"

namespace ostrel::server_main {

namespace {

// Only what inet_pton reads as dotted IPv4 passes, so "localhost" and IPv6 literals are refused;
// the text is returned as given.
Result<std::string> read_host(std::string_view text) {
  in_addr address{};
  const std::string value(text);
  if (::inet_pton(AF_INET, value.c_str(), &address) != 1) {
    return fail("expected an IPv4 address such as 127.0.0.1 or 0.0.0.0, got \"" + value + "\"");
  }
  return value;
}

// Port 0 passes here and is refused only for --wyoming. from_chars into unsigned refuses a sign,
// and the end check refuses trailing text: "80x" stops at 'x' and fails.
Result<std::uint16_t> read_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) {
    return fail("expected a port number from 0 to 65535, got \"" + std::string(text) + "\"");
  }
  return static_cast<std::uint16_t>(value);
}

// The range is whatever is_usable_speed accepts; the end check refuses text such as "1.5x".
Result<float> read_speed(std::string_view text) {
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !is_usable_speed(value)) {
    return fail("expected a number from 0.25 to 4, got \"" + std::string(text) + "\"");
  }
  return value;
}

Result<std::string> read_text(std::string_view text) {
  if (text.empty()) return fail("expected a value, got an empty one");
  return std::string(text);
}

// Stores a checked value in `field`; the error names the option.
template <typename T, typename Reader>
Status assign(std::optional<T>& field, std::string_view name, std::string_view text,
              Reader reader) {
  // The field is written only after the reader succeeds, and a repeated option overwrites the
  // earlier value.
  auto value = reader(text);
  if (!value) return fail(std::string(name) + ": " + value.error());
  field = T(std::move(*value));
  return {};
}

Status apply_option(ServerOptions& options, std::string_view name, std::string_view value) {
  if (name == "--host") return assign(options.host, name, value, read_host);
  if (name == "--port") return assign(options.port, name, value, read_port);
  if (name == "--data-dir") return assign(options.data_dir, name, value, read_text);
  if (name == "--api-key-file") return assign(options.api_key_file, name, value, read_text);
  if (name == "--voice") return assign(options.voice, name, value, read_text);
  if (name == "--speed") return assign(options.speed, name, value, read_speed);
  return fail("unknown option " + std::string(name) + " (see --help)");
}

bool takes_value(std::string_view name) {
  return name == "--host" || name == "--port" || name == "--data-dir" || name == "--api-key-file" ||
         name == "--voice" || name == "--speed";
}

}  // namespace

// The first error ends parsing; --help or --version met before any error returns that action with
// empty options, dropping what was parsed so far.
Result<CommandLine> parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") return CommandLine{Action::Help, {}};
    if (arg == "--version") return CommandLine{Action::Version, {}};
    if (!arg.starts_with("--"))
      return fail("unexpected argument \"" + std::string(arg) + "\" (see --help)");
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    // Its port comes only after '=', never from the next argument, so "--wyoming 10300" fails with
    // 10300 as an unexpected argument.
    if (name == "--wyoming") {
      line.options.wyoming = true;
      if (equals == std::string_view::npos) continue;
      if (auto applied = assign(line.options.wyoming_port, name, arg.substr(equals + 1), read_port);
          !applied) {
        return fail(applied.error());
      }
      if (*line.options.wyoming_port == 0)
        return fail("--wyoming: expected a port number from 1 to 65535, got \"0\"");
      continue;
    }
    // Checked before taking a value, so an unknown option never consumes the next argument.
    if (!takes_value(name)) return fail("unknown option " + std::string(name) + " (see --help)");
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken even if it starts with "--": "--host --port" makes "--port" the
      // host, which read_host refuses.
      value = args[++i];
    } else {
      return fail(std::string(name) + ": missing value");
    }
    if (auto applied = apply_option(line.options, name, value); !applied)
      return fail(applied.error());
  }
  return line;
}

// A top level that is not an object, or one with no "server" key, gives empty options rather than
// an error.
Result<ServerOptions> options_from_settings(const nlohmann::json& settings_file) {
  ServerOptions options;
  if (!settings_file.is_object()) return options;
  const auto server = settings_file.find("server");
  if (server == settings_file.end()) return options;
  if (!server->is_object()) return fail("settings.json: \"server\" is not an object");
  for (const auto& [key, option] :
       {std::pair{"host", "--host"}, std::pair{"api_key_file", "--api-key-file"}}) {
    const auto value = server->find(key);
    if (value == server->end()) continue;
    if (!value->is_string())
      return fail(std::string("settings.json: server.") + key + " is not a string");
    if (auto applied = apply_option(options, option, value->get_ref<const std::string&>());
        !applied) {
      // The option name that starts the error is cut off: "--host: expected ..." becomes
      // "settings.json: server.host: expected ...".
      return fail(std::string("settings.json: server.") + key +
                  applied.error().substr(std::string(option).size()));
    }
  }
  return options;
}

// Only fields set in `over` win; `wyoming` counts as set even when it holds false.
ServerOptions merged(ServerOptions under, const ServerOptions& over) {
  if (over.host) under.host = over.host;
  if (over.port) under.port = over.port;
  if (over.data_dir) under.data_dir = over.data_dir;
  if (over.api_key_file) under.api_key_file = over.api_key_file;
  if (over.voice) under.voice = over.voice;
  if (over.speed) under.speed = over.speed;
  if (over.wyoming) under.wyoming = over.wyoming;
  if (over.wyoming_port) under.wyoming_port = over.wyoming_port;
  return under;
}

bool is_loopback_host(std::string_view host) {
  in_addr address{};
  const std::string value(host);
  return ::inet_pton(AF_INET, value.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::string usage_text() {
  return R"(Usage: ostrel-server [OPTION]...
Ostrel's speech synthesis and HTTP API without a window. Runs until SIGINT or SIGTERM.

  --host ADDRESS       IPv4 address to listen on (default 127.0.0.1; 0.0.0.0 for every interface)
  --port PORT          TCP port (default: the "port" setting, 3000)
  --data-dir DIR       data directory (default: the desktop application's, ~/.local/share/com.ostrel.tts)
  --api-key-file FILE  file holding the API key; readable by its owner only
  --voice VOICE        default voice (default: the "default_voice" setting)
  --speed SPEED        default speed, from 0.25 to 4 (default: the "default_speed" setting)
  --wyoming[=PORT]     also serve Home Assistant over the Wyoming protocol, on PORT (default: the
                       "wyoming" setting's port, 10200) and on the same address as the HTTP API
  --version            print the version and exit
  --help               print this help and exit

The settings file <data dir>/settings.json may hold "host" and "api_key_file" under the key "server",
and "enabled", "port" and "network" under the key "wyoming"; the command line wins over it. A bad
option exits with status 2.
)";
}

}  // namespace ostrel::server_main
