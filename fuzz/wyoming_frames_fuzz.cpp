// Wyoming frames from a peer, in pieces of any size: the parser holds no more
// than one capped frame plus the last piece, and every event it reads, written
// again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "wyoming/event.h"
#include "wyoming/frame_parser.h"

namespace {

using ostrel::wyoming::Event;
using ostrel::wyoming::FrameLimits;
using ostrel::wyoming::FrameParser;

void check_round_trip(const Event& event) {
  FrameParser again;
  again.feed(
      ostrel::wyoming::encode_event(event.type, nlohmann::ordered_json(event.data), event.payload));
  auto read = again.next();
  ostrel::fuzz::require(read.has_value() && read->has_value(), "a written event reads back");
  ostrel::fuzz::require((*read)->type == event.type, "the type reads back");
  ostrel::fuzz::require((*read)->data == event.data, "the data reads back");
  ostrel::fuzz::require((*read)->payload == event.payload, "the payload reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Small caps, so the fuzzer reaches them.
  const FrameLimits limits{.max_header = 256, .max_data = 512, .max_payload = 1024, .max_depth = 8};
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  FrameParser parser(limits);
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const std::string_view bytes = stream.substr(at, piece);
    parser.feed(bytes);
    for (;;) {
      auto event = parser.next();
      if (!event) return 0;  // malformed: the connection would end here
      if (!*event) break;
      check_round_trip(**event);
    }
    ostrel::fuzz::require(
        parser.buffered() <= limits.max_header + limits.max_data + limits.max_payload + piece,
        "the parser holds at most one capped frame and one piece");
  }
  return 0;
}
