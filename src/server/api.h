// The HTTP API independent of the wire protocol: HTTP/1.1 and HTTP/2 sessions
// turn their requests into ApiRequest and write back the ApiResponse.
#pragma once

#include <utility>  // before Asio on Boost 1.74

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "server/allowed_hosts.h"
#include "support/cancel_flag.h"
#include "support/result.h"
#include "support/shared_bytes.h"

namespace ostrel {

// The largest request body a handler buffers.
inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;

// Why a request body could not be buffered: a text for the answer, and whether
// the body was over kMaxBodyBytes (413 rather than 400).
struct BodyError {
  BodyError(std::string text, bool too_large = false)  // NOLINT: from fail(...)
      : text(std::move(text)), too_large(too_large) {}
  static BodyError over_limit() { return {"length limit exceeded", true}; }

  std::string text;
  bool too_large;
};
using BodyResult = std::expected<std::string, BodyError>;

// Reads the whole request body.
using BodyReader = std::function<boost::asio::awaitable<BodyResult>()>;

// Request fields are views into the session's own buffers, valid while the
// request is being served.
struct ApiRequest {
  std::string_view method;  // as sent: "GET", "POST", ...
  std::string_view target;  // request target, query included
  std::optional<std::string_view> content_type;
  // Host (HTTP/1.x) or :authority (HTTP/2); none when the request names no
  // host, which browsers never do.
  std::optional<std::string_view> host;
  // The Authorization header as sent; none when absent.
  std::optional<std::string_view> authorization;
  BodyReader read_body;
  // Raised by the session once the client can no longer receive the answer
  // (it disconnected or reset the stream); work not yet begun is skipped.
  std::shared_ptr<const CancelFlag> cancel;
};

// The status logged for a request whose client left before its answer; it is
// never sent.
inline constexpr unsigned kClientClosedRequest = 499;

// Header names and values are literals or text that outlives the response.
struct ApiHeader {
  std::string_view name;  // lower case
  std::string_view value;
};

// The next piece of a body produced while it is sent: bytes (empty pieces
// are skipped), none at the end, or an error that aborts the answer. An aborted
// answer closes the connection (HTTP/1.1, without the last chunk) or resets
// the stream (HTTP/2), so a client never takes a cut body for a whole one.
using BodyPiece = std::expected<std::optional<std::string>, std::string>;
// Called again only once the previous piece is written, and no more once the
// client has gone (the request's cancel flag is raised then).
using BodyStream = std::function<boost::asio::awaitable<BodyPiece>()>;

struct ApiResponse {
  static constexpr std::size_t kMaxHeaders = 12;

  unsigned status = 200;
  std::array<ApiHeader, kMaxHeaders> headers{};
  std::size_t header_count = 0;
  // The body: bytes held with their owner (generated audio stays where the
  // speech module made it), or a view of text prepared once per server (the
  // health and status bodies), so that neither is copied per request.
  SharedBytes held_body;
  std::string_view shared_body;
  // Set instead of a body for answers sent as they are produced: chunked on
  // HTTP/1.1, DATA frames on HTTP/2.
  BodyStream body_stream;

  void add_header(std::string_view name, std::string_view value) {
    headers.at(header_count++) = {name, value};
  }
  std::span<const ApiHeader> header_list() const { return {headers.data(), header_count}; }
  void set_body(std::string_view text);
  std::string_view body() const { return held_body.empty() ? shared_body : held_body.view(); }
};

// Shared by every handler of one running server.
struct ApiState {
  ApiState(App app, std::optional<std::string> init_error);

  App app;
  // The outcome of the server's warm-up; the one-time initialisation never
  // changes once it has an outcome, so this is also what the cell holds.
  std::optional<std::string> init_error;
  // The health and status bodies follow from that outcome alone, so they are
  // written once per server rather than per request.
  std::string health_body;
  std::string status_body;
  // Read from the settings file when the server starts.
  AllowedHosts allowed_hosts;
};

// The path of a request target without its query ("/status?x" -> "/status").
std::string_view target_path(std::string_view target);

// The whole stack: cross-origin policy, request logging, routing, handlers.
boost::asio::awaitable<ApiResponse> serve_api(std::shared_ptr<const ApiState> state,
                                              ApiRequest request);

}  // namespace ostrel
