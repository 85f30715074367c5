/*
 * Reads the module's own options from the text of ostrel.conf and works out where Ostrel's server
 * listens. parse_module_config returns only what ostrel.conf sets. resolve_server_address starts
 * from port 3000 with no key and takes values from Ostrel's settings file at settings_file_path.
 * Each option set in ostrel.conf then replaces the matching value. A settings or key file that
 * cannot be read or parsed leaves the earlier values in place instead of causing an error.
 */
#include "sd_module/module_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "support/file_read.h"
#include "support/json_limits.h"

namespace ostrel::sd {

namespace {

constexpr std::size_t kMaxSettingsBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

// Strips spaces, tabs and carriage returns at both ends, so files with CRLF line ends parse too: "
// \tab \r" gives "ab", and a blank line gives an empty view.
std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only plain decimal digits that fill the whole text, from 1 to 65535, are accepted: "3000" gives
// 3000, while "3000x", "0", "70000" and an empty value give nothing.
std::optional<std::uint16_t> port_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> key_from_file(const std::filesystem::path& file) {
  auto text = read_regular_file(file, kMaxKeyFileBytes);
  if (!text) return std::nullopt;
  // Only the first line of the key file counts, trimmed; an empty first line gives no key, even
  // when later lines hold one.
  const std::string_view first = trimmed(std::string_view(*text).substr(0, text->find('\n')));
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

}  // namespace

Result<ConfigOptions> parse_module_config(std::string_view text) {
  ConfigOptions options;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t nl = text.find('\n');
    std::string_view line = trimmed(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // A line is a comment only when it starts with "#". A "#" after a value stays part of the
    // value, so "OstrelPort 3000 # x" is rejected as a bad port.
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t gap = line.find_first_of(" \t");
    const std::string name = lower(line.substr(0, gap));
    std::string_view value = gap == std::string_view::npos ? "" : trimmed(line.substr(gap));
    // One pair of surrounding quotes is removed, so a quoted "3001" is read as 3001.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (name == "ostrelport") {
      const auto port = port_number(value);
      if (!port) {
        return fail("Invalid OstrelPort on line " + std::to_string(number),
                    "\"" + std::string(value) + "\" is not a port number");
      }
      options.port = port;
    } else if (name == "ostrelapikey") {
      // An empty OstrelApiKey still counts as set, so it replaces the settings file's key and no
      // Authorization header is sent.
      options.api_key = std::string(value);
    }
  }
  return options;
}

std::optional<std::filesystem::path> settings_file_path() {
  std::filesystem::path base;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_DATA_HOME is passed over in favour of HOME, which gives
  // <HOME>/.local/share/com.ostrel.tts/settings.json.
  if (data_home && std::filesystem::path(data_home).is_absolute()) {
    base = data_home;
  } else if (home && std::filesystem::path(home).is_absolute()) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / "com.ostrel.tts" / "settings.json";
}

ServerAddress resolve_server_address(const ConfigOptions& options,
                                     const std::optional<std::filesystem::path>& settings_file) {
  ServerAddress address;
  if (settings_file) {
    auto text = read_regular_file(*settings_file, kMaxSettingsBytes);
    auto json = text ? parse_json_within(*text, {kMaxSettingsBytes, 32})
                     : Result<nlohmann::json>(fail(text.error()));
    // If the file cannot be read or parsed, or its top level is not a JSON object, the whole
    // settings file is skipped.
    if (json && json->is_object()) {
      const nlohmann::json& settings = json->value("app_settings", nlohmann::json::object());
      if (settings.is_object()) {
        const auto port = settings.find("port");
        if (port != settings.end() && port->is_number_unsigned() && *port > 0 && *port <= 65535) {
          address.port = port->get<std::uint16_t>();
        }
      }
      auto string_at = [](const nlohmann::json& object, const char* key) -> std::string {
        if (!object.is_object()) return {};
        const auto it = object.find(key);
        return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      address.api_key = string_at(settings, "api_key");
      // The key is searched for in order: app_settings, then the top level, then the file named by
      // server.api_key_file. The first non-empty string found is used.
      if (address.api_key.empty()) address.api_key = string_at(*json, "api_key");
      if (address.api_key.empty()) {
        const std::string file = string_at(json->value("server", nlohmann::json()), "api_key_file");
        if (!file.empty()) address.api_key = key_from_file(file).value_or("");
      }
    }
  }
  if (options.port) address.port = *options.port;
  if (options.api_key) address.api_key = *options.api_key;
  return address;
}

}  // namespace ostrel::sd
