// The HTTP messages as the protocol sessions hand them to a request handler
// and take its answer back, the same for HTTP/1.1 and HTTP/2.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
struct HttpRequest {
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
struct HttpHeader {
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

struct HttpResponse {
  static constexpr std::size_t kMaxHeaders = 12;

  unsigned status = 200;
  std::array<HttpHeader, kMaxHeaders> headers{};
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
  std::span<const HttpHeader> header_list() const { return {headers.data(), header_count}; }
  void set_body(std::string_view text);
  std::string_view body() const { return held_body.empty() ? shared_body : held_body.view(); }
};

// The path of a request target without its query ("/status?x" -> "/status").
std::string_view target_path(std::string_view target);

// What answers a session's requests: the API's stack in the server; tests
// pass handlers of their own (a body produced on the test's command, for example).
using RequestHandler = std::function<boost::asio::awaitable<HttpResponse>(HttpRequest)>;

}  // namespace ostrel
