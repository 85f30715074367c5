#include "sd_module/speech_client.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace ostrel::sd {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// The socket, its I/O context and the read buffer live and die together, so resetting connection_
// closes the socket and drops any bytes already read ahead.
struct SpeechClient::Connection {
  asio::io_context context;
  tcp::socket socket{context};
  boost::beast::flat_buffer buffer;
};

namespace {

constexpr std::size_t kMaxErrorBody = 4096;
constexpr std::size_t kReadBytes = 16384;

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::string server_text(std::string_view body) {
  // Parsing without exceptions gives a discarded value on bad JSON, which is not an object, so the
  // first 200 bytes of the body are used instead.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_object()) {
    const auto error = json.find("error");
    if (error != json.end() && error->is_string()) return error->get<std::string>();
    if (error != json.end() && error->is_object() && error->contains("message") &&
        (*error)["message"].is_string()) {
      return (*error)["message"].get<std::string>();
    }
  }
  return std::string(body.substr(0, 200));
}

// What to do about a refused key; never the key itself, as the log is kept.
std::string refused_key_hint(bool key_sent) {
  return key_sent ? " (the API key sent was not accepted: set Ostrel's current key as "
                    "OstrelApiKey in ostrel.conf)"
                  : " (the server requires an API key: set it as OstrelApiKey in ostrel.conf)";
}

}  // namespace

SpeechClient::SpeechClient(ServerAddress address) : address_(std::move(address)) {}

SpeechClient::~SpeechClient() = default;

Status SpeechClient::connect() {
  auto connection = std::make_unique<Connection>();
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), address_.port);
  connection->socket.connect(endpoint, ec);
  if (ec) {
    return fail("Ostrel's server is not running on 127.0.0.1:" + std::to_string(address_.port),
                ec.message() + " (start Ostrel and its HTTP server)");
  }
  // Beast reads as much as the buffer's free room, 512 bytes at first; audio
  // arrives faster than that, and each read becomes one audio block for
  // speech-dispatcher, so the room is made for a whole chunk at once.
  connection->buffer.reserve(kReadBytes);
  std::lock_guard lock(mutex_);
  // A cancel that arrived during the connect takes effect: the new connection is not stored and
  // closes when the local pointer goes out of scope.
  if (cancelled_) return fail("Cancelled");
  connection_ = std::move(connection);
  // cancel shuts down fd_, so fd_ is set under the same lock that cancel takes.
  fd_ = connection_->socket.native_handle();
  return {};
}

bool SpeechClient::ready_for_request() const {
  if (!connection_) return false;
  char byte = 0;
  const ssize_t got =
      ::recv(connection_->socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // EAGAIN means the connection is open with nothing waiting to be read. A return of 0 (closed), a
  // waiting byte or any other error all count as not ready.
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void SpeechClient::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // The socket is shut down rather than closed, so the worker still owns the descriptor. Its
  // blocked read or write then fails, and exchange reports that as "Cancelled".
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Status SpeechClient::speak(const SpeechRequest& request,
                           const std::function<void(std::string_view)>& on_pcm) {
  if (!connection_) {
    if (auto opened = connect(); !opened) return opened;
  }
  const nlohmann::json v1 = {{"model", "kokoro"},        {"input", request.text},
                             {"voice", request.voice},   {"speed", request.speed},
                             {"response_format", "pcm"}, {"stream_format", "audio"},
                             {"stream_pace", "realtime"}};
  bool not_found = false;
  // Any status from the streaming endpoint other than 404, whether success or failure, is final.
  if (auto done = exchange("/v1/audio/speech", v1.dump(), on_pcm, not_found); !not_found) {
    return done;
  }
  // An older server: the whole WAV from /generate, on a new connection.
  {
    std::lock_guard lock(mutex_);
    // fd_ is cleared under the lock before the old socket is closed, so a cancel in between never
    // shuts down a descriptor that has already been closed.
    fd_ = -1;
  }
  connection_.reset();
  if (auto opened = connect(); !opened) return opened;
  std::string wav;
  const nlohmann::json body = {
      {"text", request.text}, {"voice", request.voice}, {"speed", request.speed}};
  Status whole = exchange(
      "/generate", body.dump(),
      [&](std::string_view bytes) {
        if (wav.size() + bytes.size() <= kMaxWavBytes) wav.append(bytes);
      },
      not_found);
  if (!whole) return whole;
  auto pcm = wav_pcm_data(wav);
  if (!pcm) return fail(pcm.error());
  on_pcm(*pcm);
  return {};
}

Status SpeechClient::exchange(const std::string& target, const std::string& body,
                              const std::function<void(std::string_view)>& on_pcm,
                              bool& not_found) {
  Connection& c = *connection_;
  http::request<http::string_body> message{http::verb::post, target, 11};
  message.set(http::field::host, "127.0.0.1:" + std::to_string(address_.port));
  message.set(http::field::content_type, "application/json");
  message.set(http::field::user_agent, "sd_ostrel/" OSTREL_VERSION);
  if (!address_.api_key.empty()) {
    message.set(http::field::authorization, "Bearer " + address_.api_key);
  }
  message.body() = body;
  message.prepare_payload();

  boost::system::error_code ec;
  auto broken = [&](std::string_view what) {
    if (cancelled_) return fail("Cancelled");
    return fail("Ostrel's server " + std::string(what), ec.message());
  };
  http::write(c.socket, message, ec);
  if (ec) return broken("did not take the request");

  http::response_parser<http::buffer_body> parser;
  parser.header_limit(kMaxHeaderBytes);
  // Not boost::none: Boost 1.74 compares a Content-Length against an empty
  // limit as if it were exceeded. The stream is not stored, so no limit is needed.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  http::read_header(c.socket, c.buffer, parser, ec);
  if (ec) return broken("gave no answer");
  const unsigned status = parser.get().result_int();
  // A 404 body is still read to its end below; speak then drops this connection and retries with
  // /generate.
  not_found = status == 404;

  std::string error_body;
  char chunk[kReadBytes];
  while (!parser.is_done()) {
    // Each read fills the same local chunk, so the parser is pointed at it again before every
    // read. The bytes read are the chunk size minus what was left unfilled: with 1000 left, 15384
    // bytes arrived. need_buffer only means the chunk is full.
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    http::read_some(c.socket, c.buffer, parser, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return broken("closed the connection mid-message");
    const std::string_view got(chunk, sizeof chunk - parser.get().body().size);
    // A 200 body goes to on_pcm one read at a time. Any other body is kept, up to 4096 bytes, to
    // explain the failure.
    if (status == 200) {
      on_pcm(got);
    } else if (error_body.size() < kMaxErrorBody) {
      error_body.append(got.substr(0, kMaxErrorBody - error_body.size()));
    }
  }
  if (status != 200) {
    std::string why = server_text(error_body);
    // A 401 or 403 response gets the hint that matches whether a key was sent.
    if (status == 401 || status == 403) why += refused_key_hint(!address_.api_key.empty());
    return fail("Ostrel's server refused the request (" + std::to_string(status) + ")", why);
  }
  return {};
}

Result<std::string_view> wav_pcm_data(std::string_view wav) {
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") {
    return fail("Unreadable audio from Ostrel's server", "not a WAV file");
  }
  bool format_ok = false;
  std::size_t at = 12;
  // Walks the RIFF chunks after the 12-byte header. Each chunk has a 4-byte id and a 4-byte
  // little-endian size, and odd sizes are padded to even: a 5-byte chunk starting at 12 puts the
  // next chunk at 26.
  while (at + 8 <= wav.size()) {
    const std::string_view id = wav.substr(at, 4);
    const std::size_t size = le32(wav, at + 4);
    const std::size_t start = at + 8;
    if (size > wav.size() - start) {
      // A data chunk that claims more bytes than the file holds yields what is there, cut to an
      // even byte count so that only whole 16-bit samples pass.
      if (id == "data" && format_ok) return wav.substr(start, (wav.size() - start) & ~1u);
      break;
    }
    if (id == "fmt " && size >= 16) {
      // The fmt fields at offsets 0, 2, 4 and 14 are the format tag (1 is PCM), the channel count,
      // the sample rate and the bits per sample.
      format_ok = le16(wav, start) == 1 && le16(wav, start + 2) == 1 &&
                  le32(wav, start + 4) == 24000 && le16(wav, start + 14) == 16;
      if (!format_ok) {
        return fail("Unreadable audio from Ostrel's server", "not 16-bit mono PCM at 24000 Hz");
      }
    } else if (id == "data" && format_ok) {
      return wav.substr(start, size & ~std::size_t{1});
    }
    at = start + size + (size & 1);
  }
  return fail("Unreadable audio from Ostrel's server", "no sample data");
}

}  // namespace ostrel::sd
