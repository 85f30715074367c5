/*
 * Turns JSON values into text: one-line and two-space-indented dumps share a helper that asks the
 * library to replace invalid UTF-8 rather than throw, a quoted string is built by hand for lines
 * assembled without a document, and short type descriptions for error messages embed the compact
 * dump of scalar values.
 */
#include "support/json_text.h"

#include "support/utf8.h"

namespace ostrel {

namespace {

template <typename Json>
std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string compact_json(const nlohmann::json& value) { return dump(value, -1); }
std::string compact_json(const nlohmann::ordered_json& value) { return dump(value, -1); }
bool append_json_string(std::string& out, std::string_view text) {
  // Checked before anything is written, so on failure the caller's buffer is left exactly as it
  // was.
  if (!is_valid_utf8(text)) return false;
  constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return true;
}

std::string indented_json(const nlohmann::json& value) { return dump(value, 2); }

std::string json_type_description(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return "boolean `" + compact_json(value) + "`";
    case Type::string: return "string " + compact_json(value);
    case Type::number_integer:
    case Type::number_unsigned: return "integer `" + compact_json(value) + "`";
    case Type::number_float: return "floating point `" + compact_json(value) + "`";
    case Type::array: return "sequence";
    case Type::object: return "map";
    default: return "value";
  }
}

}  // namespace ostrel
