// A Wyoming client for the tests, written the way the protocol's own library
// writes and reads events (a header line, then data JSON, then payload), so
// the service is checked against the wire format rather than against itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ostrel::testing {

struct WireEvent {
  std::string type;
  nlohmann::json data = nlohmann::json::object();
  std::string payload;
};

class WyomingClient {
 public:
  // Connects to 127.0.0.1:port; reads give up after `timeout_seconds`.
  explicit WyomingClient(std::uint16_t port, int timeout_seconds = 60) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{timeout_seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~WyomingClient() { ::close(fd_); }
  WyomingClient(const WyomingClient&) = delete;
  WyomingClient& operator=(const WyomingClient&) = delete;

  bool connected() const { return connected_; }

  // As the library writes: data after the header with its length, never inline.
  void send(const std::string& type, const nlohmann::json& data = nlohmann::json::object(),
            const std::string& payload = {}) {
    nlohmann::json header = {{"type", type}, {"version", "1.5.4"}};
    std::string data_text;
    if (!data.empty()) {
      data_text = data.dump();
      header["data_length"] = data_text.size();
    }
    if (!payload.empty()) header["payload_length"] = payload.size();
    send_raw(header.dump() + "\n" + data_text + payload);
  }

  void send_raw(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // The next event; none when the connection ends or the read times out.
  std::optional<WireEvent> read() {
    std::string line;
    if (!read_line(line)) return std::nullopt;
    const auto header = nlohmann::json::parse(line, nullptr, false);
    if (!header.is_object() || !header.contains("type")) {
      ADD_FAILURE() << "not an event header: " << line;
      return std::nullopt;
    }
    WireEvent event;
    event.type = header["type"];
    if (header.contains("data") && header["data"].is_object()) event.data = header["data"];
    const std::size_t data_length = header.value("data_length", std::size_t{0});
    const std::size_t payload_length = header.value("payload_length", std::size_t{0});
    std::string data_text;
    if (!read_exactly(data_text, data_length) || !read_exactly(event.payload, payload_length))
      return std::nullopt;
    if (data_length > 0) event.data.update(nlohmann::json::parse(data_text));
    return event;
  }

  // Events up to and including the first of type `last`; stops early when
  // the connection ends.
  std::vector<WireEvent> read_through(const std::string& last) {
    std::vector<WireEvent> events;
    while (auto event = read()) {
      events.push_back(std::move(*event));
      if (events.back().type == last) break;
    }
    return events;
  }

  // True when the server has closed the connection (and sent nothing more).
  bool closed_by_server() {
    char byte;
    return ::recv(fd_, &byte, 1, 0) == 0 && buffer_.empty();
  }

 private:
  bool fill() {
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  bool read_line(std::string& line) {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      if (!fill()) return false;
    }
  }
  bool read_exactly(std::string& out, std::size_t size) {
    while (buffer_.size() < size) {
      if (!fill()) return false;
    }
    out = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// The types of `events`, in order.
inline std::vector<std::string> types_of(const std::vector<WireEvent>& events) {
  std::vector<std::string> types;
  for (const auto& event : events) types.push_back(event.type);
  return types;
}

}  // namespace ostrel::testing
