#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "transport/hangup_watch.h"
#include "transport/io_deadline.h"
#include "transport/sessions.h"

namespace ostrel {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using beast::error_code;

constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t kHeaderLimit = 64 * 1024;

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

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
    connection.stream.expires_after(io_timeout());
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
  if (status == http::status::service_unavailable) response.set(http::field::retry_after, "1");
  error_code ec;
  connection.stream.expires_after(io_timeout());
  co_await http::async_write(connection.stream, response,
                             asio::redirect_error(asio::use_awaitable, ec));
}

bool has_body(const http::request_parser<http::empty_body>& parser) {
  return parser.chunked() || parser.content_length().value_or(0) > 0;
}

// The body of one request, read at most once and within the size limit.
struct Http1Body {
  ServerConnection& conn;
  http::request_parser<http::empty_body>& header_parser;
  std::optional<http::request_parser<http::string_body>> parser;
  bool request_has_body = false;
  bool expects_continue = false;
  bool complete = false;
  unsigned version = 11;
  // Watched for a hang-up once the body is in, while the answer is prepared.
  std::shared_ptr<ServerConnection> watched;

  asio::awaitable<BodyResult> read() {
    if (parser) co_return fail("body already read");
    parser.emplace(std::move(header_parser));
    parser->body_limit(kMaxBodyBytes);
    // Refused before the client sends it (when it waits for 100 Continue).
    if (parser->content_length().value_or(0) > kMaxBodyBytes)
      co_return std::unexpected(BodyError::over_limit());
    if (request_has_body && expects_continue) {
      http::response<http::empty_body> go_on{http::status::continue_, version};
      error_code write_ec;
      conn.stream.expires_after(io_timeout());
      co_await http::async_write(conn.stream, go_on,
                                 asio::redirect_error(asio::use_awaitable, write_ec));
      if (write_ec) co_return fail("error writing to the connection");
    }
    // The deadline starts again with each read that brings bytes: a slow but
    // steady upload is not cut off.
    error_code read_ec;
    while (!read_ec && !parser->is_done()) {
      conn.stream.expires_after(io_timeout());
      co_await http::async_read_some(conn.stream, conn.buffer, *parser,
                                     asio::redirect_error(asio::use_awaitable, read_ec));
    }
    if (read_ec == http::error::body_limit) co_return std::unexpected(BodyError::over_limit());
    if (read_ec) co_return fail("error reading a body from connection");
    complete = true;
    if (watched) watch_for_hangup(watched);
    co_return parser->release().body();
  }
};

// Appends a header name in its usual spelling ("content-type" -> "Content-Type").
void append_field_name(std::string& out, std::string_view name) {
  const http::field known = http::string_to_field({name.data(), name.size()});
  if (known != http::field::unknown) {
    const auto spelled = http::to_string(known);
    out.append(spelled.data(), spelled.size());
  } else {
    out.append(name);
  }
}

// The status line and header block of an answer, written into `out` (reused
// between requests): the answer's fields in order, then Content-Length (or, for
// a body of unknown length, chunked coding on HTTP/1.1 and nothing on HTTP/1.0,
// whose body the end of the connection delimits), then Connection when the
// version's default does not already say it.
void write_head(std::string& out, unsigned version, const HttpResponse& answer,
                std::optional<std::size_t> length, bool keep_alive) {
  char number[24];
  out.clear();
  out.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  out.append(number, std::to_chars(number, number + sizeof number, answer.status).ptr);
  out.push_back(' ');
  const auto reason = http::obsolete_reason(static_cast<http::status>(answer.status));
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  for (const HttpHeader& header : answer.header_list()) {
    append_field_name(out, header.name);
    out.append(": ").append(header.value).append("\r\n");
  }
  if (length) {
    out.append("Content-Length: ");
    out.append(number, std::to_chars(number, number + sizeof number, *length).ptr);
    out.append("\r\n");
  } else if (version != 10) {
    out.append("Transfer-Encoding: chunked\r\n");
  }
  if (version == 10 && keep_alive) out.append("Connection: keep-alive\r\n");
  if (version != 10 && !keep_alive) out.append("Connection: close\r\n");
  out.append("\r\n");
}

// The Host a request names: nullopt when it names none, which only HTTP/1.0
// may do; empty when it is missing in HTTP/1.1 or given more than once.
std::optional<std::string_view> requested_host(const http::request_header<>& header) {
  const auto [first, last] = header.equal_range(http::field::host);
  if (first == last)
    return header.version() >= 11 ? std::optional(std::string_view()) : std::nullopt;
  if (std::next(first) != last) return std::string_view();
  return view(first->value());
}

// Half-closes the connection after its last answer. Closing with unread bytes
// would reset the connection and could destroy the answer before the client
// reads it; so with input left, read on briefly until the client closes.
asio::awaitable<void> finish_connection(ServerConnection& conn, bool unread_input) {
  error_code ignored;
  conn.stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  if (!unread_input) co_return;
  std::vector<char> sink(64 * 1024);
  std::size_t discarded = 0;
  conn.stream.expires_after(std::chrono::seconds(2));
  while (discarded < 16 * kMaxBodyBytes) {
    error_code read_ec;
    discarded += co_await conn.stream.async_read_some(
        asio::buffer(sink), asio::redirect_error(asio::use_awaitable, read_ec));
    if (read_ec) break;
  }
}

enum class StreamOutcome { Complete, Aborted, ClientGone };

// Sends a body as it is produced: each piece as one chunk (or, on HTTP/1.0,
// as it comes), written before the next piece is asked for, then the last
// chunk. Stops asking once the client is gone; its current piece is awaited
// (the producer may not be interrupted) and dropped.
asio::awaitable<StreamOutcome> send_streamed(ServerConnection& conn, const BodyStream& stream,
                                             bool chunked) {
  static constexpr std::string_view kChunkEnd = "\r\n";
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";
  const RenewedEachSend whole{conn.stream, io_timeout()};
  char size_line[24];
  for (;;) {
    if (conn.gone->cancelled()) co_return StreamOutcome::ClientGone;
    BodyPiece piece;
    try {
      auto producing = stream();
      piece = co_await std::move(producing);
    } catch (...) {
      piece = std::unexpected(std::string("the body's producer failed"));
    }
    if (conn.gone->cancelled()) co_return StreamOutcome::ClientGone;
    if (!piece) co_return StreamOutcome::Aborted;
    error_code ec;
    if (!*piece) {
      if (chunked) {
        co_await asio::async_write(conn.stream, asio::buffer(kLastChunk), whole,
                                   asio::redirect_error(asio::use_awaitable, ec));
      }
      if (ec) conn.gone->cancel();
      co_return ec ? StreamOutcome::ClientGone : StreamOutcome::Complete;
    }
    const std::string& bytes = **piece;
    if (bytes.empty()) continue;
    if (chunked) {
      auto at = std::to_chars(size_line, size_line + sizeof size_line - 2, bytes.size(), 16).ptr;
      *at++ = '\r';
      *at++ = '\n';
      const std::array<asio::const_buffer, 3> buffers{
          asio::buffer(size_line, static_cast<std::size_t>(at - size_line)), asio::buffer(bytes),
          asio::buffer(kChunkEnd)};
      co_await asio::async_write(conn.stream, buffers, whole,
                                 asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await asio::async_write(conn.stream, asio::buffer(bytes), whole,
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) {
      // Nobody takes the answer any more: the client is treated as gone.
      conn.gone->cancel();
      co_return StreamOutcome::ClientGone;
    }
  }
}

}  // namespace

// A connection asked to close while it waited for a request. Closing is how
// a keep-alive connection ends, but a client that has begun a request, or
// whose connection has not had an answer yet (its request may be on the way),
// is told to come back instead of being cut off.
asio::awaitable<void> close_waiting(ServerConnection& conn, bool answered_before) {
  error_code ec;
  const bool request_begun = conn.buffer.size() > 0 || conn.stream.socket().available(ec) > 0;
  if (!request_begun && answered_before) co_return;
  co_await write_bare_status(conn, http::status::service_unavailable);
  // Only a begun request is drained; a silent client must not hold the
  // place it is asked to give up.
  co_await finish_connection(conn, request_begun);
}

asio::awaitable<void> refuse_http1(std::shared_ptr<ServerConnection> connection) {
  co_await write_bare_status(*connection, http::status::service_unavailable);
  co_await finish_connection(*connection, true);
}

namespace {

// How the request asked for its answer to be sent.
struct AnswerShape {
  unsigned version;
  bool wants_keep_alive;
  bool is_head;
};

// One HTTP/1.x connection: each request is read, answered by the handler and
// sent, until the client, an answer or a shutdown ends the connection, which
// is then finished.
class Http1Connection {
 public:
  Http1Connection(std::shared_ptr<ServerConnection> connection, const RequestHandler& handler)
      : connection_(std::move(connection)), conn_(*connection_), handler_(handler) {}

  asio::awaitable<void> serve() {
    conn_.on_close_request = [this] {
      if (idle_) conn_.stream.cancel();
    };
    mark_idle(true);
    const auto is_http2 = co_await opens_with_http2_preface(conn_);
    if (!is_http2) {
      if (conn_.closing) co_await close_waiting(conn_, false);
      co_return;
    }
    if (*is_http2) {
      mark_idle(false);
      conn_.on_close_request = nullptr;
      // Named, not a temporary: g++ 12 destroys some temporaries of a co_await
      // expression twice.
      auto serving = serve_http2(connection_, Http2Limits{}, handler_);
      co_await std::move(serving);
      co_return;
    }
    // Nothing buffered outgrows the header limit: a request's header, a chunk
    // header or a trailer (whose fields Beast could not store past 64 KiB).
    conn_.buffer.max_size(kHeaderLimit);
    for (;;) {
      if (!co_await read_request()) break;
      if (!co_await answer_request()) break;
    }
    mark_idle(false);
    conn_.on_close_request = nullptr;
    co_await finish_connection(conn_, unread_input_);
  }

 private:
  // Idle while waiting for a request: such a connection may be closed to make
  // room for another.
  void mark_idle(bool now) {
    idle_ = now;
    conn_.mark_idle(now);
  }

  // Reads the next request's header. False when the connection ends instead:
  // the client left or went quiet, the server asked it to close, or the
  // request could not be served and was refused.
  asio::awaitable<bool> read_request() {
    // Asked to close between requests, or before the first was read (the
    // request may come before this coroutine first runs).
    if (conn_.closing) {
      co_await close_waiting(conn_, answered_ > 0);
      co_return false;
    }
    mark_idle(true);
    header_parser_.emplace();
    header_parser_->header_limit(kHeaderLimit);
    // Beast checks Content-Length against the body limit while reading the
    // header (1 MiB by default); the body's own limit is set where it is read,
    // so that an oversized body is refused through the API and logged. (No
    // limit at all, boost::none, compares as exceeded in Beast 1.74.)
    header_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    conn_.stream.expires_after(io_timeout());
    co_await http::async_read_header(conn_.stream, conn_.buffer, *header_parser_,
                                     asio::redirect_error(asio::use_awaitable, ec));
    mark_idle(false);
    if (ec == asio::error::operation_aborted && conn_.closing) {
      co_await close_waiting(conn_, answered_ > 0);
      co_return false;
    }
    if (ec == http::error::header_limit) {
      co_await refuse(http::status::request_header_fields_too_large);
      co_return false;
    }
    if (ec) {
      // End of stream, timeout, shutdown of an idle connection, or a request
      // that is not HTTP at all. Only the last deserves an answer.
      if (ec.category() == make_error_code(http::error::end_of_stream).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        co_await refuse(http::status::bad_request);
      }
      co_return false;
    }
    // A transfer coding after "chunked", or none: another hop may see a body
    // where Beast sees none and the next request begins.
    const auto& header = header_parser_->get();
    if (header.find(http::field::transfer_encoding) != header.end() && !header_parser_->chunked()) {
      co_await refuse(http::status::bad_request);
      co_return false;
    }
    co_return true;
  }

  // Answers a request that cannot be served, without the API; the connection
  // ends after it.
  asio::awaitable<void> refuse(http::status status) {
    co_await write_bare_status(conn_, status);
    unread_input_ = true;
  }

  // The request just read, its fields copied into buffers that live as long
  // as the connection: reading the body moves the parsed header away.
  HttpRequest request_of(const http::request_header<>& header) {
    method_text_.assign(view(header.method_string()));
    target_text_.assign(view(header.target()));
    HttpRequest request;
    request.method = method_text_;
    request.target = target_text_;
    if (auto found = header.find(http::field::content_type); found != header.end()) {
      content_type_text_.assign(view(found->value()));
      request.content_type = content_type_text_;
    }
    if (auto host = requested_host(header)) {
      host_text_.assign(*host);
      request.host = host_text_;
    }
    if (auto found = header.find(http::field::authorization); found != header.end()) {
      authorization_text_.assign(view(found->value()));
      request.authorization = authorization_text_;
    }
    request.cancel = conn_.gone;
    return request;
  }

  // Has the handler answer the request just read, then sends the answer.
  // False when the connection ends after it.
  asio::awaitable<bool> answer_request() {
    const auto& header = header_parser_->get();
    Http1Body body{conn_, *header_parser_};
    body.watched = connection_;
    body.request_has_body = has_body(*header_parser_);
    body.expects_continue = beast::iequals(header[http::field::expect], "100-continue");
    body.complete = !body.request_has_body;
    body.version = header.version();
    const AnswerShape shape{body.version, header.keep_alive(), header.method() == http::verb::head};
    HttpRequest request = request_of(header);
    request.read_body = [&body] { return body.read(); };

    auto answering = handler_(std::move(request));
    HttpResponse answer = co_await std::move(answering);
    body.watched = nullptr;
    error_code not_watching;
    conn_.stream.socket().cancel(not_watching);
    // The client left while its request was handled: nobody reads an answer.
    if (conn_.gone->cancelled()) co_return false;

    // A body nobody read is drained so the connection stays usable; a client
    // that has not sent it yet (waiting for 100 Continue) is closed instead.
    if (!body.complete && !body.parser && !body.expects_continue) {
      auto drained = co_await body.read();
      body.complete = drained.has_value();
    }
    const bool keep_going = co_await send_answer(answer, shape, body.complete);
    co_return keep_going;
  }

  // Sends the answer: whole from the handler's buffer, or streamed as it is
  // produced. False when the connection ends after it.
  asio::awaitable<bool> send_answer(const HttpResponse& answer, AnswerShape shape,
                                    bool body_complete) {
    const bool streamed = static_cast<bool>(answer.body_stream);
    // HTTP/1.0 has no chunks: the end of the connection ends a streamed body.
    const bool keep_alive = shape.wants_keep_alive && body_complete && !conn_.closing &&
                            !(streamed && shape.version == 10);
    const std::string_view payload = answer.body();
    write_head(head_, shape.version, answer,
               streamed ? std::nullopt : std::optional<std::size_t>(payload.size()), keep_alive);
    const RenewedEachSend whole{conn_.stream, io_timeout()};
    error_code ec;
    if (streamed && !shape.is_head) {
      co_await asio::async_write(conn_.stream, asio::buffer(head_), whole,
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        conn_.gone->cancel();
        co_return false;
      }
      // The client may leave during a long production; its pieces then stop.
      watch_for_hangup(connection_);
      const StreamOutcome outcome =
          co_await send_streamed(conn_, answer.body_stream, shape.version != 10);
      error_code not_watching;
      conn_.stream.socket().cancel(not_watching);
      if (outcome != StreamOutcome::Complete) {
        // A cut body must not pass for a whole one: the connection closes
        // without the last chunk.
        unread_input_ = !body_complete;
        co_return false;
      }
    } else if (shape.is_head || payload.empty()) {
      co_await asio::async_write(conn_.stream, asio::buffer(head_), whole,
                                 asio::redirect_error(asio::use_awaitable, ec));
    } else {
      // The body goes out from the handler's own buffer, in the same write.
      const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(payload)};
      co_await asio::async_write(conn_.stream, buffers, whole,
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) co_return false;
    ++answered_;
    if (!keep_alive) {
      unread_input_ = !body_complete;
      co_return false;
    }
    co_return true;
  }

  std::shared_ptr<ServerConnection> connection_;
  ServerConnection& conn_;
  const RequestHandler& handler_;
  bool idle_ = true;
  bool unread_input_ = false;
  std::size_t answered_ = 0;
  std::optional<http::request_parser<http::empty_body>> header_parser_;
  // Reused by every request of the connection.
  std::string method_text_;
  std::string target_text_;
  std::string content_type_text_;
  std::string host_text_;
  std::string authorization_text_;
  std::string head_;
};

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<ServerConnection> connection,
                                  RequestHandler handler) {
  bool failed = false;
  try {
    Http1Connection session(connection, handler);
    co_await session.serve();
  } catch (...) {
    // Whatever failed, it ends this connection only.
    failed = true;
  }
  // The shutdown callback may point into the frame that is gone.
  connection->on_close_request = nullptr;
  connection->mark_idle(false);
  if (failed) {
    error_code ignored;
    connection->stream.socket().close(ignored);
  }
}

}  // namespace ostrel
