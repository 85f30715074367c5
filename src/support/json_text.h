// JSON text forms used across the project. Every dump goes through here so that
// text that is not UTF-8 is replaced rather than thrown on.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel {

// One line, no spaces.
std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);
// Appends `text` as a quoted JSON string, byte for byte as compact_json
// writes it, for lines built without a document. Appends nothing and returns
// false when `text` is not UTF-8 (compact_json's replacement then applies).
bool append_json_string(std::string& out, std::string_view text);
// Indented by two spaces, for files people read.
std::string indented_json(const nlohmann::json& value);

// How a value is named in type errors: `string "fast"`, `integer `2``,
// `floating point `1.5``, `boolean `true``, `null`, `sequence`, `map`.
std::string json_type_description(const nlohmann::json& value);

}  // namespace ostrel
