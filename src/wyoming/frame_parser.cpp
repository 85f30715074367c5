/*
 * Parses Wyoming frames incrementally from fed bytes. feed appends to one buffer, and next works
 * in two stages. First it reads a header line, checks it and parks it in pending_. Once
 * data_length plus payload_length bytes are buffered, it reads the body and merges its data over
 * the header's inline data. consumed_ marks what next has taken, and feed compacts that away.
 * Every failure goes through failed, which keeps the message and drops all buffered state.
 */
#include "wyoming/frame_parser.h"

#include <fmt/format.h>

#include "support/json_limits.h"

namespace ostrel::wyoming {

namespace {

// A length field: absent or null is 0; otherwise a non-negative integer within `cap`.
Result<std::size_t> length_field(const nlohmann::json& header, const char* key, std::size_t cap) {
  const auto found = header.find(key);
  if (found == header.end() || found->is_null()) return std::size_t{0};
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > cap) return fail(fmt::format("{} {} exceeds the cap of {} bytes", key, value, cap));
    return static_cast<std::size_t>(value);
  }
  // Signed integers reach here, and of those only zero passes, so -5 fails below, as does a float
  // such as 3.0.
  if (found->is_number_integer() && found->get<std::int64_t>() == 0) return std::size_t{0};
  return fail(fmt::format("{} is not a length", key));
}

}  // namespace

void FrameParser::feed(std::string_view bytes) {
  // After an error, incoming bytes are thrown away, since next will only repeat the error.
  if (error_) return;
  // Drop what was taken before growing, so the buffer holds one frame at most.
  if (consumed_ > 0) {
    // For example, a 100-byte buffer with 70 bytes taken keeps its last 30 bytes before the new
    // ones are appended.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  buffer_.append(bytes);
}

Result<std::optional<Event>> FrameParser::failed(std::string why) {
  error_ = std::move(why);
  buffer_.clear();
  // Releases the memory of a buffer that may have grown close to the frame caps.
  buffer_.shrink_to_fit();
  consumed_ = 0;
  pending_.reset();
  return fail(*error_);
}

Status FrameParser::read_header(std::string_view line) {
  auto header =
      parse_json_within(line, {.max_bytes = limits_.max_header, .max_depth = limits_.max_depth});
  if (!header) return fail("header: " + header.error());
  if (!header->is_object()) return fail("header: not a JSON object");
  const auto type = header->find("type");
  if (type == header->end() || !type->is_string() || type->get_ref<const std::string&>().empty())
    return fail("header: no event type");
  Event event;
  event.type = type->get<std::string>();
  if (const auto data = header->find("data"); data != header->end() && !data->is_null()) {
    if (!data->is_object()) return fail("header: data is not an object");
    event.data = std::move(*data);
  }
  auto data_length = length_field(*header, "data_length", limits_.max_data);
  if (!data_length) return fail(data_length.error());
  auto payload_length = length_field(*header, "payload_length", limits_.max_payload);
  if (!payload_length) return fail(payload_length.error());
  pending_ = std::move(event);
  data_length_ = *data_length;
  payload_length_ = *payload_length;
  return {};
}

Result<std::optional<Event>> FrameParser::next() {
  if (error_) return fail(*error_);
  std::string_view rest = std::string_view(buffer_).substr(consumed_);
  if (!pending_) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      // The cap counts the newline, so a line already at the cap can never fit: with max_header
      // 10, ten bytes and no newline fail, while nine bytes and a newline pass.
      if (rest.size() >= limits_.max_header)
        return failed(fmt::format("header line longer than {} bytes", limits_.max_header));
      return std::optional<Event>();
    }
    if (end + 1 > limits_.max_header)
      return failed(fmt::format("header line longer than {} bytes", limits_.max_header));
    // The header is checked before consumed_ moves, and a bad header ends the stream through
    // failed.
    if (auto read = read_header(rest.substr(0, end)); !read) return failed(read.error());
    consumed_ += end + 1;
    rest.remove_prefix(end + 1);
  }
  // While the body is incomplete the header waits in pending_, and each later call comes straight
  // here until both parts are buffered.
  if (rest.size() < data_length_ + payload_length_) return std::optional<Event>();

  Event event = std::move(*pending_);
  pending_.reset();
  if (data_length_ > 0) {
    auto data = parse_json_within(rest.substr(0, data_length_),
                                  {.max_bytes = limits_.max_data, .max_depth = limits_.max_depth});
    if (!data) return failed("data: " + data.error());
    if (!data->is_object()) return failed("data: not a JSON object");
    // Keys in the data block override equal keys from the header's inline data.
    for (auto& [key, value] : data->items()) event.data[key] = std::move(value);
  }
  event.payload.assign(rest.substr(data_length_, payload_length_));
  // Bytes after this frame stay buffered, so one feed may hold several frames, each returned by
  // its own call.
  consumed_ += data_length_ + payload_length_;
  data_length_ = payload_length_ = 0;
  return std::optional<Event>(std::move(event));
}

}  // namespace ostrel::wyoming
