// Reads Wyoming events from a byte stream, in whatever pieces the bytes
// arrive: a JSON header line, then `data_length` bytes of JSON merged over the
// header's inline "data", then `payload_length` bytes of payload. Every length
// is checked against its cap before anything is kept for it, so a peer can
// make the parser hold at most one capped frame plus the last piece fed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"
#include "wyoming/event.h"

namespace ostrel::wyoming {

struct FrameLimits {
  std::size_t max_header = 64 * 1024;  // the header line, its "\n" included
  std::size_t max_data = 1024 * 1024;
  std::size_t max_payload = 1024 * 1024;
  std::size_t max_depth = 32;  // nesting of the header's and the data's JSON
};

class FrameParser {
 public:
  explicit FrameParser(FrameLimits limits = {}) : limits_(limits) {}

  // Takes the next bytes of the stream.
  void feed(std::string_view bytes);

  // The next complete event, none while more bytes are needed, or why the
  // stream is malformed. After an error every call repeats it: the stream
  // cannot be resynchronised.
  Result<std::optional<Event>> next();

  // Bytes held for the frame in progress.
  std::size_t buffered() const { return buffer_.size() - consumed_; }

 private:
  Result<std::optional<Event>> failed(std::string why);
  Status read_header(std::string_view line);

  FrameLimits limits_;
  std::string buffer_;
  std::size_t consumed_ = 0;  // bytes of buffer_ already taken
  std::optional<std::string> error_;
  // The header read so far of the frame in progress.
  std::optional<Event> pending_;
  std::size_t data_length_ = 0;
  std::size_t payload_length_ = 0;
};

}  // namespace ostrel::wyoming
