/*
 * Turns one event into its wire bytes: a compact JSON header line with the type and version, then
 * the data JSON, then the payload. Each length field is written only when its part is non-empty.
 */
#include "wyoming/event.h"

namespace ostrel::wyoming {

std::string encode_event(std::string_view type, const nlohmann::ordered_json& data,
                         std::string_view payload) {
  // Text that is not UTF-8 is replaced rather than thrown about.
  constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
  std::string data_text;
  // Data that is not a non-empty object is dropped, so no data_length is written for it.
  if (data.is_object() && !data.empty()) data_text = data.dump(-1, ' ', false, kReplace);
  nlohmann::ordered_json header;
  header["type"] = type;
  header["version"] = kProtocolVersion;
  if (!data_text.empty()) header["data_length"] = data_text.size();
  if (!payload.empty()) header["payload_length"] = payload.size();
  std::string out = header.dump(-1, ' ', false, kReplace);
  out.reserve(out.size() + 1 + data_text.size() + payload.size());
  out += '\n';
  out += data_text;
  out += payload;
  return out;
}

}  // namespace ostrel::wyoming
