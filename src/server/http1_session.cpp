#include <utility>  // before Asio on Boost 1.74

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <limits>
#include <optional>

#include "server/sessions.h"

namespace ostrel {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using beast::error_code;

constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t kHeaderLimit = 64 * 1024;

std::string_view buffered_text(const beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// Reads until the first bytes either diverge from the HTTP/2 preface or hold
// all of it. False when the connection ended first.
asio::awaitable<std::optional<bool>> opens_with_http2_preface(ServerConnection& connection) {
  for (;;) {
    const std::string_view seen = buffered_text(connection.buffer);
    const std::size_t compared = std::min(seen.size(), kHttp2Preface.size());
    if (seen.substr(0, compared) != kHttp2Preface.substr(0, compared)) co_return false;
    if (seen.size() >= kHttp2Preface.size()) co_return true;
    error_code ec;
    connection.stream.expires_after(kIoTimeout);
    const std::size_t got = co_await connection.stream.async_read_some(
        connection.buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    connection.buffer.commit(got);
  }
}

// A response the server writes without the API (malformed requests), then closes.
asio::awaitable<void> write_bare_status(ServerConnection& connection, http::status status) {
  http::response<http::empty_body> response{status, 11};
  response.keep_alive(false);
  response.content_length(0);
  error_code ec;
  connection.stream.expires_after(kIoTimeout);
  co_await http::async_write(connection.stream, response, asio::redirect_error(asio::use_awaitable, ec));
}

bool has_body(const http::request_parser<http::empty_body>& parser) {
  return parser.chunked() || parser.content_length().value_or(0) > 0;
}

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<ServerConnection> connection,
                                  std::shared_ptr<const ApiState> state) {
  ServerConnection& conn = *connection;
  bool idle = true;
  conn.on_close_request = [&conn, &idle] {
    if (idle) conn.stream.cancel();
  };

  bool unread_input = false;
  const auto is_http2 = co_await opens_with_http2_preface(conn);
  if (!is_http2) co_return;
  if (*is_http2) {
    conn.on_close_request = nullptr;
    co_await serve_http2(connection, state);
    co_return;
  }

  while (!conn.closing) {
    idle = true;
    http::request_parser<http::empty_body> header_parser;
    header_parser.header_limit(kHeaderLimit);
    // Beast checks Content-Length against the body limit while reading the
    // header (1 MiB by default); the body's own limit is set where it is read,
    // so that an oversized body is refused through the API and logged. (No
    // limit at all, boost::none, compares as exceeded in Beast 1.74.)
    header_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    conn.stream.expires_after(kIoTimeout);
    co_await http::async_read_header(conn.stream, conn.buffer, header_parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    idle = false;
    if (ec == http::error::header_limit) {
      co_await write_bare_status(conn, http::status::request_header_fields_too_large);
      unread_input = true;
      break;
    }
    if (ec) {
      // End of stream, timeout, shutdown of an idle connection, or a request
      // that is not HTTP at all. Only the last deserves an answer.
      if (ec.category() == make_error_code(http::error::end_of_stream).category() && ec != http::error::end_of_stream &&
          ec != http::error::partial_message) {
        co_await write_bare_status(conn, http::status::bad_request);
        unread_input = true;
      }
      break;
    }

    const auto& header = header_parser.get();
    const bool request_has_body = has_body(header_parser);
    const bool expects_continue = beast::iequals(header[http::field::expect], "100-continue");
    std::optional<http::request_parser<http::string_body>> body_parser;
    bool body_complete = !request_has_body;

    ApiRequest request;
    request.method = std::string(header.method_string());
    request.target = std::string(header.target());
    if (auto found = header.find(http::field::content_type); found != header.end()) {
      request.content_type = std::string(found->value());
    }
    const unsigned version = header.version();
    const bool wants_keep_alive = header.keep_alive();
    const bool is_head = header.method() == http::verb::head;

    // Reads the body once, within the size limit.
    auto read_body = [&]() -> asio::awaitable<Result<std::string>> {
      if (body_parser) co_return fail("body already read");
      body_parser.emplace(std::move(header_parser));
      body_parser->body_limit(kMaxBodyBytes);
      // Refused before the client sends it (when it waits for 100 Continue).
      if (body_parser->content_length().value_or(0) > kMaxBodyBytes) co_return fail("length limit exceeded");
      if (request_has_body && expects_continue) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        error_code write_ec;
        conn.stream.expires_after(kIoTimeout);
        co_await http::async_write(conn.stream, go_on, asio::redirect_error(asio::use_awaitable, write_ec));
        if (write_ec) co_return fail("error writing to the connection");
      }
      error_code read_ec;
      conn.stream.expires_after(kIoTimeout);
      co_await http::async_read(conn.stream, conn.buffer, *body_parser,
                                asio::redirect_error(asio::use_awaitable, read_ec));
      if (read_ec == http::error::body_limit) co_return fail("length limit exceeded");
      if (read_ec) co_return fail("error reading a body from connection");
      body_complete = true;
      co_return body_parser->release().body();
    };
    request.read_body = read_body;

    ApiResponse answer = co_await serve_api(state, std::move(request));

    // A body nobody read is drained so the connection stays usable; a client
    // that has not sent it yet (waiting for 100 Continue) is closed instead.
    if (!body_complete && !body_parser && !expects_continue) {
      auto drained = co_await read_body();
      body_complete = drained.has_value();
    }

    http::response<http::vector_body<std::uint8_t>> response{static_cast<http::status>(answer.status),
                                                             version};
    // Known fields in their usual spelling, like the ones Beast adds itself.
    for (auto& [name, value] : answer.headers) {
      const http::field known = http::string_to_field(name);
      if (known != http::field::unknown) response.insert(known, value);
      else response.insert(name, value);
    }
    const std::size_t length = answer.body.size();
    if (!is_head) response.body() = std::move(answer.body);
    response.content_length(length);
    const bool keep_alive = wants_keep_alive && body_complete && !conn.closing;
    response.keep_alive(keep_alive);

    conn.stream.expires_after(kIoTimeout);
    http::response_serializer<http::vector_body<std::uint8_t>> serializer{response};
    if (is_head) serializer.split(true);
    if (is_head) {
      co_await http::async_write_header(conn.stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await http::async_write(conn.stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) break;
    if (!keep_alive) {
      unread_input = !body_complete;
      break;
    }
  }

  idle = false;
  conn.on_close_request = nullptr;
  error_code ignored;
  conn.stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  // Closing with unread bytes would reset the connection and could destroy the
  // answer before the client reads it; read on briefly until the client closes.
  if (unread_input) {
    std::vector<char> sink(64 * 1024);
    std::size_t discarded = 0;
    conn.stream.expires_after(std::chrono::seconds(2));
    while (discarded < 16 * kMaxBodyBytes) {
      error_code read_ec;
      discarded += co_await conn.stream.async_read_some(asio::buffer(sink),
                                                        asio::redirect_error(asio::use_awaitable, read_ec));
      if (read_ec) break;
    }
  }
}

}  // namespace ostrel
