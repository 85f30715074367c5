// A small HTTP/2 (prior knowledge) client on libnghttp2 over a blocking
// loopback socket, for tests that need control over streams: bodies left
// unfinished, streams reset, connections reset.
#pragma once

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/server_helpers.h"

namespace ostrel::test {

// All work happens inside request, send_more, reset_stream and pump_until on the calling thread.
// The nghttp2 callbacks only fill `streams` and the flags, and they run during
// nghttp2_session_mem_recv and mem_send.
class Http2Client {
 public:
  struct Stream {
    int status = 0;
    std::string retry_after;
    std::string body;
    bool closed = false;
    // Zero means the stream closed without an error code.
    std::uint32_t error = 0;  // the RST_STREAM code it closed with
    // Request body not yet handed to nghttp2, and whether the body ends there.
    std::string pending;
    // read_body ends the stream once pending is empty and finish is true; with finish false it
    // defers instead.
    bool finish = true;
  };

  // If the connect fails, fd_ is -1 and flush sends nothing, which connected() reports.
  explicit Http2Client(std::uint16_t port) : fd_(connect_loopback(port)) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Http2Client::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Http2Client::on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Http2Client::on_close);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Http2Client::on_frame);
    nghttp2_session_client_new(&session_, callbacks, this);
    // The callbacks are copied into the session on creation, so the table can be deleted at once.
    nghttp2_session_callbacks_del(callbacks);
    // The first flush writes the client connection preface and this empty SETTINGS frame.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    flush();
  }
  ~Http2Client() {
    nghttp2_session_del(session_);
    if (fd_ >= 0) ::close(fd_);
  }
  Http2Client(const Http2Client&) = delete;
  Http2Client& operator=(const Http2Client&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Opens a stream; with `finish` false its body stays open for send_more.
  std::int32_t request(const std::string& method, const std::string& path,
                       const std::string& body = {}, bool finish = true,
                       const std::string& content_type = "application/json",
                       const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    std::vector<nghttp2_nv> headers;
    // Views of literals and of strings that outlive the submission.
    auto add = [&](std::string_view name, std::string_view value) {
      headers.push_back(
          {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(name.data())),
           const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(value.data())),
           name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
    };
    const std::string scheme = "http", authority = "127.0.0.1";
    add(":method", method);
    add(":scheme", scheme);
    add(":authority", authority);
    add(":path", path);
    if (!content_type.empty()) add("content-type", content_type);
    for (const auto& [name, value] : extra) add(name, value);
    // With no body and finish true, no data provider is given, so the HEADERS frame itself ends
    // the stream.
    const bool has_body = !body.empty() || !finish;
    nghttp2_data_provider provider{};
    provider.read_callback = &Http2Client::read_body;
    // `this` becomes the stream's user data. A non-positive id means the submission failed, and
    // then no Stream entry is made.
    const std::int32_t id = nghttp2_submit_request(
        session_, nullptr, headers.data(), headers.size(), has_body ? &provider : nullptr, this);
    // pending is filled before flush, because read_body is only called from
    // nghttp2_session_mem_send inside flush.
    if (id > 0) {
      streams[id].pending = body;
      streams[id].finish = finish;
    }
    flush();
    return id;
  }

  // Appends the data and wakes a stream that read_body deferred, then sends what it can.
  void send_more(std::int32_t id, const std::string& data, bool finish) {
    streams[id].pending += data;
    streams[id].finish = finish;
    nghttp2_session_resume_data(session_, id);
    flush();
  }

  void reset_stream(std::int32_t id) {
    // NGHTTP2_CANCEL is the code the server sees in the RST_STREAM frame.
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    flush();
  }

  // Ends the client's side of the connection (a FIN), still reading.
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // Closes the socket with a TCP reset.
  void reset_connection() {
    // Lingering on with a zero timeout makes close() send a TCP RST instead of a FIN.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
  }

  // Exchanges frames until `done` holds, the server closes the connection or
  // `limit` passes; returns whether `done` holds.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (fd_ < 0 || server_closed || std::chrono::steady_clock::now() >= deadline) return done();
      // Flushing each round sends what nghttp2 queued in reply to received frames, such as
      // SETTINGS acknowledgements and window updates.
      flush();
      pollfd waiting{fd_, POLLIN, 0};
      // The 20 ms poll timeout keeps done and the deadline re-checked even when nothing arrives.
      if (::poll(&waiting, 1, 20) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero (end of stream) or an error marks the server as gone; the next round then returns
      // done().
      if (n <= 0) {
        server_closed = true;
        continue;
      }
      // The callbacks update `streams` during this call; a negative result is a protocol error and
      // is treated as the server closing.
      if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(buffer),
                                   static_cast<std::size_t>(n)) < 0) {
        server_closed = true;
      }
    }
    return true;
  }

  // operator[] inserts an entry for an unknown id, which then reads as not closed.
  bool closed(std::int32_t id) { return streams[id].closed; }

  std::map<std::int32_t, Stream> streams;
  bool server_closed = false;
  bool goaway = false;

 private:
  void flush() {
    if (fd_ < 0) return;
    for (;;) {
      const std::uint8_t* data = nullptr;
      // data points into nghttp2's buffer and stays valid only until the next call. The loop stops
      // when nothing is queued (0) or on an error (negative).
      const ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n <= 0) return;
      if (!send_all(fd_, std::string_view(reinterpret_cast<const char*>(data),
                                          static_cast<std::size_t>(n)))) {
        server_closed = true;
        return;
      }
    }
  }

  // The user pointer is the `this` passed to nghttp2_session_client_new.
  static Http2Client& self(void* user) { return *static_cast<Http2Client*>(user); }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t, void* user) {
    const std::string key(reinterpret_cast<const char*>(name), name_length);
    const std::string text(reinterpret_cast<const char*>(value), value_length);
    Stream& stream = self(user).streams[frame->hd.stream_id];
    // std::stoi throws on a non-numeric :status value.
    if (key == ":status") stream.status = std::stoi(text);
    if (key == "retry-after") stream.retry_after = text;
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                     std::size_t length, void* user) {
    self(user).streams[id].body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error, void* user) {
    Stream& stream = self(user).streams[id];
    stream.closed = true;
    stream.error = error;
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_GOAWAY) self(user).goaway = true;
    return 0;
  }
  static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buffer,
                           std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                           void* user) {
    Stream& stream = self(user).streams[id];
    // Deferring pauses the stream until send_more calls nghttp2_session_resume_data.
    if (stream.pending.empty() && !stream.finish) return NGHTTP2_ERR_DEFERRED;
    // Copies at most what nghttp2 asks for. For example, with 20000 bytes pending and length
    // 16384, 16384 bytes are sent now and 3616 on the next call.
    const std::size_t count = std::min(length, stream.pending.size());
    std::copy_n(stream.pending.data(), count, buffer);
    stream.pending.erase(0, count);
    // EOF is set only on the call that drains pending while finish is true.
    if (stream.pending.empty() && stream.finish) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }

  int fd_ = -1;
  nghttp2_session* session_ = nullptr;
};

}  // namespace ostrel::test
