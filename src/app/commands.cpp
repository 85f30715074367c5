/*
 * Implements the command table, the argument reader and the payload check declared in the header.
 * A transport first turns its payload into JSON with parse_command_payload, which refuses text
 * over the size or depth caps before parsing it. dispatch then looks the name up and replaces
 * non-object arguments with an empty object. It runs a sync command inline, or spawns an async one
 * on the runtime, and turns any thrown exception into a failed result. Command bodies read their
 * arguments through CommandArgs, and build_command_table fills one table from every group's
 * register function.
 */
#include "app/commands.h"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>

#include "support/json_limits.h"
#include "support/json_text.h"
#include "support/numbers.h"

namespace ostrel {

// Bytes become a JSON array of integers, e.g. {0x4F, 0xFF} gives [79, 255]; the array's storage is
// reserved first so large byte values are not copied through repeated growth.
nlohmann::ordered_json CommandValue::to_json() const {
  if (const Bytes* data = bytes()) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    array.get_ref<nlohmann::ordered_json::array_t&>().reserve(data->size());
    for (std::uint8_t byte : *data) array.push_back(byte);
    return array;
  }
  // The variant has only two alternatives and bytes were ruled out above, so this get always finds
  // JSON.
  return std::get<nlohmann::ordered_json>(value);
}

// insert_or_assign means registering a name again replaces the earlier command, and a sync name
// can be replaced by an async one or the reverse.
void CommandTable::add_sync(std::string name, SyncCommand command) {
  commands_.insert_or_assign(std::move(name), std::move(command));
}

void CommandTable::add_async(std::string name, AsyncCommand command) {
  commands_.insert_or_assign(std::move(name), std::move(command));
}

bool CommandTable::contains(const std::string& name) const { return commands_.contains(name); }

// Names come out in std::map order, sorted by byte comparison of the strings, not in the order
// they were registered.
std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

void CommandTable::dispatch(const App& app, const std::string& name, nlohmann::json args,
                            CommandReply reply) const {
  auto found = commands_.find(name);
  if (found == commands_.end()) {
    reply(fail(fmt::format("command {} not found", name)));
    return;
  }
  // A missing, null, array or scalar args becomes {}, so every command sees an object and an
  // absent key just reads as not found.
  if (!args.is_object()) args = nlohmann::json::object();

  // The sync path calls reply once, after the command returns; an exception derived from
  // std::exception becomes a failure carrying its what() text.
  if (const auto* sync = std::get_if<SyncCommand>(&found->second)) {
    CommandResult result = [&]() -> CommandResult {
      try {
        return (*sync)(app, args);
      } catch (const std::exception& error) {
        return fail(fmt::format("command {} failed", name), error.what());
      }
    }();
    reply(std::move(result));
    return;
  }

  const auto& async = std::get<AsyncCommand>(found->second);
  // dispatch returns before the task ends, so reply and name are captured by value. The handler
  // runs on a runtime thread, and any exception, standard or not, becomes a failed result before
  // reply is called.
  boost::asio::co_spawn(
      app.runtime(), async(app, std::move(args)),
      [reply = std::move(reply), name](std::exception_ptr error, CommandResult result) {
        if (error) {
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            result = fail(fmt::format("command {} failed", name), e.what());
          } catch (...) {
            result = fail(fmt::format("command {} failed", name));
          }
        }
        reply(std::move(result));
      });
}

// args_ is only a reference, so the json passed in must outlive this object; each command builds
// one from its own argument parameter.
CommandArgs::CommandArgs(std::string command, const nlohmann::json& args)
    : command_(std::move(command)), args_(args) {}

std::string CommandArgs::error(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// The value is returned as a copy. The error repeats key and command, e.g. "invalid args `text`
// for command `x`: command x missing required key text".
Result<nlohmann::json> CommandArgs::required(std::string_view key) const {
  auto it = args_.find(key);
  if (it == args_.end()) {
    return fail(error(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  return *it;
}

Result<std::string> CommandArgs::string(std::string_view key) const {
  auto value = required(key);
  if (!value) return fail(value.error());
  if (!value->is_string()) {
    return fail(error(
        key, fmt::format("invalid type: {}, expected a string", json_type_description(*value))));
  }
  return value->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
  auto it = args_.find(key);
  // A missing key and an explicit null both read as absent; any other non-string value is an
  // error.
  if (it == args_.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return fail(
        error(key, fmt::format("invalid type: {}, expected a string", json_type_description(*it))));
  }
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<float>> CommandArgs::optional_float(std::string_view key) const {
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::optional<float>();
  if (!it->is_number()) {
    return fail(
        error(key, fmt::format("invalid type: {}, expected f32", json_type_description(*it))));
  }
  // Any JSON number, integer or floating, is read as a double and then narrowed to float by
  // narrow_to_float.
  return std::optional<float>(narrow_to_float(it->get<double>()));
}

Result<std::optional<bool>> CommandArgs::optional_bool(std::string_view key) const {
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::optional<bool>();
  if (!it->is_boolean()) {
    return fail(error(
        key, fmt::format("invalid type: {}, expected a boolean", json_type_description(*it))));
  }
  return std::optional<bool>(it->get<bool>());
}

std::expected<nlohmann::json, PayloadError> parse_command_payload(std::string_view text) {
  const JsonLimits limits{.max_bytes = kMaxCommandPayloadBytes,
                          .max_depth = kMaxCommandPayloadDepth};
  // The caps are checked on the raw text before any tree is built; over_cap lets the caller tell a
  // refused size or depth from text that is not JSON.
  if (Status capped = check_json_limits(text, limits); !capped) {
    return std::unexpected(PayloadError{.over_cap = true, .text = capped.error()});
  }
  auto value = parse_json_within(text, limits);
  if (!value) return std::unexpected(PayloadError{.over_cap = false, .text = value.error()});
  return std::move(*value);
}

// Groups register in this order; since adding replaces by name, a later group would override an
// earlier group's command of the same name.
CommandTable build_command_table() {
  CommandTable table;
  register_state_commands(table);
  register_log_commands(table);
  register_tts_commands(table);
  register_server_commands(table);
  register_api_key_commands(table);
  register_opener_commands(table);
  register_pronunciation_commands(table);
  return table;
}

}  // namespace ostrel
