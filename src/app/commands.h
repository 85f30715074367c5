// The command mechanism: one table of named commands with JSON arguments,
// dispatched by exact name. Sync commands run on the calling (main) thread and
// answer before dispatch returns; async ones run as tasks on the shared runtime.
#pragma once

#include <utility>  // before Asio on Boost 1.74

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "support/result.h"

namespace ostrel {

using Bytes = std::vector<std::uint8_t>;

// A command's success value: JSON, or raw bytes that a transport may carry as
// octets. The JSON form of bytes is an array of integers 0..255.
struct CommandValue {
  std::variant<nlohmann::ordered_json, Bytes> value;

  CommandValue(nlohmann::ordered_json json = nullptr) : value(std::move(json)) {}  // NOLINT
  CommandValue(Bytes bytes) : value(std::move(bytes)) {}                           // NOLINT

  bool is_bytes() const { return std::holds_alternative<Bytes>(value); }
  const Bytes* bytes() const { return std::get_if<Bytes>(&value); }
  nlohmann::ordered_json to_json() const;
};

using CommandResult = Result<CommandValue>;
using CommandReply = std::function<void(CommandResult)>;
using SyncCommand = std::function<CommandResult(const App&, const nlohmann::json& args)>;
using AsyncCommand = std::function<boost::asio::awaitable<CommandResult>(App, nlohmann::json args)>;

class CommandTable {
 public:
  void add_sync(std::string name, SyncCommand command);
  void add_async(std::string name, AsyncCommand command);
  bool contains(const std::string& name) const;
  std::vector<std::string> names() const;

  // Calls `reply` exactly once: before returning for sync commands and unknown
  // names, from a runtime thread for async commands.
  void dispatch(const App& app, const std::string& name, nlohmann::json args,
                CommandReply reply) const;

 private:
  std::map<std::string, std::variant<SyncCommand, AsyncCommand>, std::less<>> commands_;
};

// Argument extraction by lower-camel-case key; errors name the key and the command.
class CommandArgs {
 public:
  CommandArgs(std::string command, const nlohmann::json& args);

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::optional<float>> optional_float(std::string_view key) const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  Result<nlohmann::json> required(std::string_view key) const;

  std::string error(std::string_view key, std::string_view reason) const;

 private:
  std::string command_;
  const nlohmann::json& args_;
};

// Caps on one command payload (the JSON a transport hands over: the window's
// request body, one line of the headless host), checked before parsing. The
// size leaves room for the longest text a window generation takes.
inline constexpr std::size_t kMaxCommandPayloadBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxCommandPayloadDepth = 64;

// Why a command payload cannot be used: a cap it exceeds (`over_cap`, the cap
// in `text`) or that it is not JSON.
struct PayloadError {
  bool over_cap = false;
  std::string text;
};

// A command payload as JSON, checked against the caps before it is parsed.
std::expected<nlohmann::json, PayloadError> parse_command_payload(std::string_view text);

// The whole table of the application's commands.
CommandTable build_command_table();

// Each group of commands registers itself here.
void register_state_commands(CommandTable& table);
void register_log_commands(CommandTable& table);
void register_tts_commands(CommandTable& table);
void register_server_commands(CommandTable& table);
void register_api_key_commands(CommandTable& table);
// Folders, files and URLs opened with the desktop's default handler.
void register_opener_commands(CommandTable& table);
void register_pronunciation_commands(CommandTable& table);

}  // namespace ostrel
