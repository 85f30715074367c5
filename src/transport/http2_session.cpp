// HTTP/2 without TLS ("prior knowledge") on libnghttp2. The session object is
// touched only on the connection's io_context: the read loop, the request
// handlers it spawns and the writer all run there.
#include <nghttp2/nghttp2.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "transport/sessions.h"

namespace ostrel {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using beast::error_code;

struct Http2Stream {
  std::int32_t id = 0;
  // Raised when the stream or its connection closes.
  std::shared_ptr<CancelFlag> cancel;
  std::string method;
  std::string path;
  std::optional<std::string> content_type;
  std::optional<std::string> authority;  // :authority, or else Host
  std::optional<std::string> authorization;
  std::string body;
  bool body_over_limit = false;
  bool refused = false;
  std::size_t budgeted_bytes = 0;  // of `body`, taken from the limits
  bool dispatched = false;
  bool closed = false;
  // The answer being sent; its body stays in the handler's buffer.
  HttpResponse response;
  std::string_view response_body;
  std::size_t read = 0;    // handed to nghttp2 for framing
  std::size_t framed = 0;  // placed in the output after a frame header
  // A body sent as it is produced (response.body_stream): one piece at a time
  // is held, copied into frames as the flow-control window allows; the next
  // is asked for once it is all framed.
  std::string piece;
  std::size_t piece_framed = 0;
  bool producing = false;
  bool produced_all = false;
};

class Http2Session : public std::enable_shared_from_this<Http2Session> {
 public:
  Http2Session(std::shared_ptr<ServerConnection> connection, Http2Limits limits,
               RequestHandler handler)
      : connection_(std::move(connection)),
        limits_(std::move(limits)),
        handler_(std::move(handler)),
        idle_timer_(connection_->stream.get_executor()) {}

  ~Http2Session() {
    // Normally done when the connection ends; also after an exception.
    for (auto& [id, stream] : streams_) forget(*stream);
    if (session_) nghttp2_session_del(session_);
  }

  asio::awaitable<void> run();

 private:
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t, void* self);
  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                           const std::uint8_t* data, std::size_t length, void* self);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* self);
  static ssize_t read_response(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                               std::size_t length, std::uint32_t* flags,
                               nghttp2_data_source* source, void* self);
  ssize_t read_streamed(Http2Stream& stream, std::uint8_t* buffer, std::size_t length,
                        std::uint32_t* flags);
  static int send_data(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* frame_header,
                       std::size_t length, nghttp2_data_source* source, void* self);

  // Output gathered for one write: bytes of our own (frames serialised by
  // nghttp2) and views of response bodies, which are not copied.
  struct Piece {
    const char* borrowed = nullptr;  // null: `length` bytes of `output_` from `offset`
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  void add_own(const void* data, std::size_t length);

  Http2Stream* find(std::int32_t id) {
    auto found = streams_.find(id);
    return found == streams_.end() ? nullptr : found->second.get();
  }
  // Coroutines spawned for the session take it as their first argument, so
  // they keep it alive from the moment they are spawned, not from when they
  // first run.
  void dispatch(std::shared_ptr<Http2Stream> stream);
  asio::awaitable<void> handle(std::shared_ptr<Http2Session> keep_alive,
                               std::shared_ptr<Http2Stream> stream);
  void submit(Http2Stream& stream, HttpResponse answer);
  // Asks a streamed answer for its next piece in a coroutine of its own, so
  // that a slow producer holds up no other stream.
  void produce_next(const std::shared_ptr<Http2Stream>& stream);
  asio::awaitable<void> produce(std::shared_ptr<Http2Session> keep_alive,
                                std::shared_ptr<Http2Stream> stream);
  void schedule_flush();
  asio::awaitable<void> flush(std::shared_ptr<Http2Session> keep_alive);
  asio::awaitable<void> watch_idle(std::shared_ptr<Http2Session> keep_alive);
  void close_when_done();

  void refuse(std::int32_t stream_id);
  bool take_body_bytes(Http2Stream& stream, std::size_t count);
  void give_body_bytes(Http2Stream& stream);
  // Ends our part in a stream: its budget is returned and its work cancelled.
  void forget(Http2Stream& stream);
  void touch() { last_activity_ = std::chrono::steady_clock::now(); }

  std::shared_ptr<ServerConnection> connection_;
  Http2Limits limits_;
  RequestHandler handler_;
  asio::steady_timer idle_timer_;
  std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
  std::size_t handlers_running_ = 0;
  std::size_t producers_running_ = 0;
  std::size_t body_bytes_ = 0;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::shared_ptr<Http2Stream>> streams_;
  bool writing_ = false;
  bool dead_ = false;
  std::string output_;
  std::vector<Piece> pieces_;
  std::size_t gathered_ = 0;
  // Streams whose bodies the gathered output points into, kept until written
  // (nghttp2 closes a stream as soon as its last frame has been handed over).
  std::vector<std::shared_ptr<Http2Stream>> pinned_;
};

int Http2Session::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  auto& session = *static_cast<Http2Session*>(self);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  // nghttp2 enforces the announced limit only once the client has
  // acknowledged it; the budget is shared with other connections.
  if (session.streams_.size() >= session.limits_.max_streams ||
      !session.limits_.budget->take_stream()) {
    session.refuse(frame->hd.stream_id);
    return 0;
  }
  auto stream = std::make_shared<Http2Stream>();
  stream->id = frame->hd.stream_id;
  stream->cancel = std::make_shared<CancelFlag>(session.connection_->gone);
  session.streams_[stream->id] = std::move(stream);
  return 0;
}

int Http2Session::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                            std::size_t name_length, const std::uint8_t* value,
                            std::size_t value_length, std::uint8_t, void* self) {
  auto& session = *static_cast<Http2Session*>(self);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  Http2Stream* stream = session.find(frame->hd.stream_id);
  if (!stream) return 0;
  const std::string_view key(reinterpret_cast<const char*>(name), name_length);
  std::string text(reinterpret_cast<const char*>(value), value_length);
  // nghttp2 has checked the pseudo-headers and lower-case names already.
  if (key == ":method")
    stream->method = std::move(text);
  else if (key == ":path")
    stream->path = std::move(text);
  else if (key == "content-type")
    stream->content_type = std::move(text);
  else if (key == ":authority" || (key == "host" && !stream->authority))
    stream->authority = std::move(text);
  else if (key == "authorization")
    stream->authorization = std::move(text);
  return 0;
}

int Http2Session::on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                                const std::uint8_t* data, std::size_t length, void* self) {
  auto& session = *static_cast<Http2Session*>(self);
  Http2Stream* stream = session.find(stream_id);
  if (!stream || stream->body_over_limit || stream->refused) return 0;
  if (stream->body.size() + length > kMaxBodyBytes) {
    stream->body_over_limit = true;
    session.give_body_bytes(*stream);
    stream->body.clear();
    stream->body.shrink_to_fit();
    // The answer does not depend on the rest; the client may keep sending.
    if (!stream->dispatched) session.dispatch(session.streams_[stream_id]);
    return 0;
  }
  if (!session.take_body_bytes(*stream, length)) {
    // What this connection, or all of them, may buffer is taken.
    stream->refused = true;
    session.give_body_bytes(*stream);
    stream->body.clear();
    stream->body.shrink_to_fit();
    session.refuse(stream_id);
    return 0;
  }
  stream->body.append(reinterpret_cast<const char*>(data), length);
  return 0;
}

int Http2Session::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  auto& session = *static_cast<Http2Session*>(self);
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
    auto found = session.streams_.find(frame->hd.stream_id);
    if (found != session.streams_.end() && !found->second->dispatched && !found->second->refused) {
      session.dispatch(found->second);
    }
  }
  return 0;
}

int Http2Session::on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t,
                                  void* self) {
  auto& session = *static_cast<Http2Session*>(self);
  if (auto found = session.streams_.find(stream_id); found != session.streams_.end()) {
    session.forget(*found->second);
    session.streams_.erase(found);
  }
  return 0;
}

ssize_t Http2Session::read_response(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                                    std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                                    void* self) {
  auto& session = *static_cast<Http2Session*>(self);
  Http2Stream* stream = session.find(stream_id);
  if (!stream) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  if (stream->response.body_stream) return session.read_streamed(*stream, buffer, length, flags);
  const std::size_t count = std::min(length, stream->response_body.size() - stream->read);
  stream->read += count;
  // The frame's data is placed by send_data, straight from the body.
  *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
  if (stream->read == stream->response_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(count);
}

// Pieces are copied into the frames: a piece is replaced by the next one while
// frames holding it may still wait to be written.
ssize_t Http2Session::read_streamed(Http2Stream& stream, std::uint8_t* buffer, std::size_t length,
                                    std::uint32_t* flags) {
  if (stream.piece_framed < stream.piece.size()) {
    const std::size_t count = std::min(length, stream.piece.size() - stream.piece_framed);
    std::memcpy(buffer, stream.piece.data() + stream.piece_framed, count);
    stream.piece_framed += count;
    if (stream.piece_framed == stream.piece.size()) {
      stream.piece.clear();
      stream.piece_framed = 0;
      if (!stream.produced_all) produce_next(streams_[stream.id]);
    }
    return static_cast<ssize_t>(count);
  }
  if (stream.produced_all) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return 0;
  }
  // Resumed when the producer hands over the next piece.
  if (!stream.producing) produce_next(streams_[stream.id]);
  return NGHTTP2_ERR_DEFERRED;
}

int Http2Session::send_data(nghttp2_session*, nghttp2_frame* frame,
                            const std::uint8_t* frame_header, std::size_t length,
                            nghttp2_data_source*, void* self) {
  auto& session = *static_cast<Http2Session*>(self);
  auto found = session.streams_.find(frame->hd.stream_id);
  if (found == session.streams_.end()) return NGHTTP2_ERR_CALLBACK_FAILURE;
  Http2Stream& stream = *found->second;
  session.add_own(frame_header, 9);
  // No padding is ever requested, so the frame is its header and the data.
  if (length > 0) {
    session.pieces_.push_back({stream.response_body.data() + stream.framed, 0, length});
    session.gathered_ += length;
    stream.framed += length;
    session.pinned_.push_back(found->second);
  }
  return 0;
}

void Http2Session::add_own(const void* data, std::size_t length) {
  if (!pieces_.empty() && !pieces_.back().borrowed) {
    pieces_.back().length += length;
  } else {
    pieces_.push_back({nullptr, output_.size(), length});
  }
  output_.append(static_cast<const char*>(data), length);
  gathered_ += length;
}

void Http2Session::refuse(std::int32_t stream_id) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_REFUSED_STREAM);
}

bool Http2Session::take_body_bytes(Http2Stream& stream, std::size_t count) {
  if (body_bytes_ + count > limits_.max_body_bytes || !limits_.budget->take_body_bytes(count))
    return false;
  body_bytes_ += count;
  stream.budgeted_bytes += count;
  return true;
}

void Http2Session::give_body_bytes(Http2Stream& stream) {
  if (stream.budgeted_bytes == 0) return;
  limits_.budget->give_body_bytes(stream.budgeted_bytes);
  body_bytes_ -= stream.budgeted_bytes;
  stream.budgeted_bytes = 0;
}

void Http2Session::forget(Http2Stream& stream) {
  if (stream.closed) return;
  stream.closed = true;
  stream.cancel->cancel();
  give_body_bytes(stream);
  limits_.budget->give_stream();
}

void Http2Session::dispatch(std::shared_ptr<Http2Stream> stream) {
  stream->dispatched = true;
  ++handlers_running_;
  asio::co_spawn(connection_->stream.get_executor(), handle(shared_from_this(), std::move(stream)),
                 asio::detached);
}

asio::awaitable<void> Http2Session::handle(
    [[maybe_unused]] std::shared_ptr<Http2Session> keep_alive,
    std::shared_ptr<Http2Stream> stream) {
  // Reset (or its connection gone) before its turn came: nobody is waiting.
  if (stream->cancel->cancelled()) {
    --handlers_running_;
    co_return;
  }
  HttpRequest request;
  request.method = stream->method;
  request.target = stream->path;
  if (stream->content_type) request.content_type = *stream->content_type;
  if (stream->authority) request.host = *stream->authority;
  if (stream->authorization) request.authorization = *stream->authorization;
  request.read_body = [this, stream]() -> asio::awaitable<BodyResult> {
    if (stream->body_over_limit) co_return std::unexpected(BodyError::over_limit());
    // From here on the body is the handler's, no longer buffered for the stream.
    give_body_bytes(*stream);
    co_return std::move(stream->body);
  };
  request.cancel = stream->cancel;
  HttpResponse answer;
  try {
    auto answering = handler_(std::move(request));
    answer = co_await std::move(answering);
  } catch (...) {
    answer = HttpResponse{};
    answer.status = 500;
  }
  --handlers_running_;
  touch();
  if (dead_ || stream->closed) co_return;
  submit(*stream, std::move(answer));
  // The first piece is produced while the headers go out.
  if (stream->response.body_stream && stream->method != "HEAD") produce_next(stream);
  schedule_flush();
}

void Http2Session::produce_next(const std::shared_ptr<Http2Stream>& stream) {
  if (stream->producing) return;
  stream->producing = true;
  ++producers_running_;
  asio::co_spawn(connection_->stream.get_executor(), produce(shared_from_this(), stream),
                 asio::detached);
}

asio::awaitable<void> Http2Session::produce(
    [[maybe_unused]] std::shared_ptr<Http2Session> keep_alive,
    std::shared_ptr<Http2Stream> stream) {
  // Once the stream or the connection is closed the producer is not asked
  // again; a piece it was making is awaited and dropped.
  while (!dead_ && !stream->closed) {
    BodyPiece piece;
    try {
      auto producing = stream->response.body_stream();
      piece = co_await std::move(producing);
    } catch (...) {
      piece = std::unexpected(std::string("the body's producer failed"));
    }
    if (dead_ || stream->closed) break;
    if (!piece) {
      // A cut body must not pass for a whole one.
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_INTERNAL_ERROR);
      break;
    }
    if (*piece && (*piece)->empty()) continue;
    if (*piece)
      stream->piece = std::move(**piece);
    else
      stream->produced_all = true;
    nghttp2_session_resume_data(session_, stream->id);
    break;
  }
  stream->producing = false;
  --producers_running_;
  touch();
  schedule_flush();
}

void Http2Session::submit(Http2Stream& stream, HttpResponse answer) {
  const bool is_head = stream.method == "HEAD";
  const std::string status = std::to_string(answer.status);
  const bool streamed = static_cast<bool>(answer.body_stream);
  const std::string length = std::to_string(answer.body().size());
  std::vector<nghttp2_nv> headers;
  auto add = [&headers](std::string_view name, std::string_view value) {
    headers.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                       reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())),
                       name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
  };
  add(":status", status);
  for (const HttpHeader& header : answer.header_list()) add(header.name, header.value);
  // A streamed body's length is known only at its end.
  if (!streamed) add("content-length", length);

  stream.response = std::move(answer);
  stream.response_body = is_head ? std::string_view() : stream.response.body();
  stream.read = 0;
  stream.framed = 0;
  nghttp2_data_provider provider{};
  provider.read_callback = &Http2Session::read_response;
  const bool with_body = streamed ? !is_head : !stream.response_body.empty();
  nghttp2_submit_response(session_, stream.id, headers.data(), headers.size(),
                          with_body ? &provider : nullptr);
}

void Http2Session::schedule_flush() {
  if (writing_ || dead_) return;
  writing_ = true;
  asio::co_spawn(connection_->stream.get_executor(), flush(shared_from_this()), asio::detached);
}

asio::awaitable<void> Http2Session::flush(
    [[maybe_unused]] std::shared_ptr<Http2Session> keep_alive) {
  std::vector<asio::const_buffer> buffers;
  while (!dead_) {
    output_.clear();
    pieces_.clear();
    pinned_.clear();
    gathered_ = 0;
    for (;;) {
      const std::uint8_t* data = nullptr;
      const ssize_t size = nghttp2_session_mem_send(session_, &data);
      if (size < 0) {
        dead_ = true;
        break;
      }
      if (size == 0) break;
      add_own(data, static_cast<std::size_t>(size));
      if (gathered_ >= 256 * 1024) break;
    }
    if (gathered_ == 0) break;
    buffers.clear();
    for (const Piece& piece : pieces_) {
      buffers.emplace_back(piece.borrowed ? piece.borrowed : output_.data() + piece.offset,
                           piece.length);
    }
    // The deadline covers each send, not the whole output: a client that
    // keeps reading is never cut off, one that stops is.
    beast::buffers_suffix<std::vector<asio::const_buffer>> rest(buffers);
    while (!dead_ && beast::buffer_bytes(rest) > 0) {
      error_code ec;
      connection_->stream.expires_after(io_timeout());
      const std::size_t sent = co_await connection_->stream.async_write_some(
          rest, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        dead_ = true;
        break;
      }
      rest.consume(sent);
      touch();
    }
  }
  pinned_.clear();
  writing_ = false;
  close_when_done();
}

asio::awaitable<void> Http2Session::watch_idle(
    [[maybe_unused]] std::shared_ptr<Http2Session> keep_alive) {
  while (!dead_) {
    const auto now = std::chrono::steady_clock::now();
    auto deadline = last_activity_ + limits_.idle_timeout;
    if (now >= deadline) {
      // A request being handled or an answer being written is not idleness.
      // Nor is a body being produced (a reader that takes nothing stalls its
      // producer, and then the connection is idle).
      if (handlers_running_ == 0 && producers_running_ == 0 && !writing_) {
        nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
        schedule_flush();
        close_when_done();
        break;
      }
      deadline = now + limits_.idle_timeout;
    }
    idle_timer_.expires_at(deadline);
    error_code ec;
    co_await idle_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

void Http2Session::close_when_done() {
  if (dead_ || (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))) {
    dead_ = true;
    connection_->stream.cancel();
  }
}

asio::awaitable<void> Http2Session::run() {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks,
                                                          &Http2Session::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Http2Session::on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks,
                                                            &Http2Session::on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Http2Session::on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Http2Session::on_stream_close);
  nghttp2_session_callbacks_set_send_data_callback(callbacks, &Http2Session::send_data);
  // Fields with white space at either end ("authorization: Bearer ", which
  // some clients send without a key) are taken as HTTP/1.1 takes them, not
  // reset as malformed.
  nghttp2_option* options = nullptr;
  nghttp2_option_new(&options);
  nghttp2_option_set_no_rfc9113_leading_and_trailing_ws_validation(options, 1);
  const int created = nghttp2_session_server_new2(&session_, callbacks, this, options);
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) co_return;

  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, static_cast<std::uint32_t>(limits_.max_streams)}};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);

  ServerConnection& conn = *connection_;
  conn.stream.expires_never();
  touch();
  asio::co_spawn(conn.stream.get_executor(), watch_idle(shared_from_this()), asio::detached);
  conn.on_close_request = [this] {
    if (dead_) return;
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                          nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                          nullptr, 0);
    schedule_flush();
  };

  while (!dead_) {
    if (conn.buffer.size() > 0) {
      const auto data = conn.buffer.data();
      const ssize_t used = nghttp2_session_mem_recv(
          session_, static_cast<const std::uint8_t*>(data.data()), data.size());
      if (used < 0) {
        dead_ = true;
        break;
      }
      conn.buffer.consume(static_cast<std::size_t>(used));
    }
    schedule_flush();
    if (dead_) break;
    error_code ec;
    const std::size_t got = co_await conn.stream.async_read_some(
        conn.buffer.prepare(16 * 1024), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    conn.buffer.commit(got);
    touch();
  }
  dead_ = true;
  conn.on_close_request = nullptr;
  idle_timer_.cancel();
  // Whatever still waits for work is no longer wanted.
  conn.gone->cancel();
  for (auto& [id, stream] : streams_) forget(*stream);
  streams_.clear();
}

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<ServerConnection> connection, Http2Limits limits,
                                  RequestHandler handler) {
  auto session =
      std::make_shared<Http2Session>(std::move(connection), std::move(limits), std::move(handler));
  co_await session->run();
}

}  // namespace ostrel
