// One Wyoming event as it travels: a type, a JSON object of data and an
// optional binary payload.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ostrel::wyoming {

struct Event {
  std::string type;
  nlohmann::json data = nlohmann::json::object();
  std::string payload;
};

// The protocol version written in every header: the one of the protocol
// library whose events these are.
inline constexpr const char* kProtocolVersion = "1.5.4";

// The event on the wire: a header line {"type", "version", "data_length"?,
// "payload_length"?} and "\n", then the data as UTF-8 JSON, then the payload.
// Data and payload are left out, with their lengths, when empty.
std::string encode_event(std::string_view type,
                         const nlohmann::ordered_json& data = nlohmann::ordered_json::object(),
                         std::string_view payload = {});

}  // namespace ostrel::wyoming
