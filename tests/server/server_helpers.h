// Test helpers for the server: the headless host with a fake interpreter that
// makes the server's TTS warm-up fail (after an optional pause), curl as the
// HTTP client, and raw loopback sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/host_process_helpers.h"

namespace ostrel::test {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A port that was free a moment ago.
inline std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Another program's listener on one loopback address.
class Listener {
 public:
  Listener(bool ipv6, std::uint16_t port) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound;
    if (ipv6) {
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(port);
      address.sin6_addr = in6addr_loopback;
      bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ok_ = bound == 0 && ::listen(fd_, 16) == 0;
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// Writes an executable interpreter stand-in that answers with an unusable
// version after `delay_seconds`, so the server's warm-up fails then.
inline fs::path write_fake_python(const fs::path& dir, int delay_seconds) {
  const fs::path python = dir / "fake-python";
  std::ofstream(python) << "#!/bin/sh\nsleep " << delay_seconds << "\necho 3.0\n";
  fs::permissions(python, fs::perms::owner_all);
  return python;
}

// The headless host with its own data directory; the server's warm-up fails
// after `python_delay_seconds`, so a started server runs degraded. A
// `launcher` (a program and its arguments, such as prlimit) runs the host.
class ServerHost {
 public:
  explicit ServerHost(int python_delay_seconds = 0, std::vector<std::string> launcher = {})
      : python_(write_fake_python(dir_.path(), python_delay_seconds)),
        host_(options(dir_.path(), python_, std::move(launcher))) {}

  // The whole answer line ({"id","ok"} or {"id","error"}).
  json call(const std::string& command, const json& args = json::object()) {
    return host_.call(command, args).line;
  }
  json menu(const std::string& item) { return host_.choose_menu(item).line; }

  void set_port(std::uint16_t port, const std::string& default_voice = "") {
    const auto reply = host_.call("set_settings", {{"settings",
                                                    {{"default_voice", default_voice},
                                                     {"default_speed", 1.0},
                                                     {"port", port},
                                                     {"delete_files_on_remove", true}}}});
    ASSERT_TRUE(reply.ok) << reply.describe();
  }

  // The first line at index >= from that satisfies `match`; a test failure
  // (and null) when none comes within `limit`.
  json wait_for(const std::function<bool(const json&)>& match, std::size_t from = 0,
                std::chrono::milliseconds limit = 30s) {
    if (auto index = host_.wait_line(match, limit, from)) return host_.lines()[*index];
    ADD_FAILURE() << "no expected line from the headless host; stderr:\n" << host_.stderr_text();
    return json();
  }

  // Waits for "state-changed" with this status at index >= from.
  json wait_status(const std::string& status, std::size_t from = 0) {
    return wait_for(
        [&](const json& line) {
          return is_event(line, "state-changed") && line["payload"]["server_status"] == status;
        },
        from);
  }

  // Waits for a notification with this body at index >= from.
  json wait_notification(const std::string& body, std::size_t from = 0) {
    return wait_for(
        [&](const json& line) {
          return line.contains("notification") && line["notification"]["body"] == body;
        },
        from);
  }

  // Log entries reach the host's output from the log's own thread. The host
  // answers a command only once every entry logged before it is out, so a
  // command's answer is the point after which no earlier entry can come.
  void settle() { host_.call("get_server_status"); }

  // A mark after every entry logged so far.
  std::size_t mark() {
    settle();
    return host_.mark();
  }

  std::vector<json> lines(std::size_t from = 0) const {
    auto all = host_.lines();
    if (from >= all.size()) return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }

  // The payloads of "log-entry" events at index >= from, every entry logged
  // so far among them.
  std::vector<json> log_entries(std::size_t from = 0) {
    settle();
    return host_.events("log-entry", from);
  }

  static bool is_event(const json& line, const std::string& name) {
    return line.is_object() && line.contains("event") && line["event"] == name;
  }

  std::string stderr_text() const { return host_.stderr_text(); }
  pid_t pid() const { return host_.pid(); }
  fs::path data_dir() const { return host_.data_dir(); }

 private:
  static testing::HostOptions options(const fs::path& home, const fs::path& python,
                                      std::vector<std::string> launcher) {
    testing::HostOptions options{.data_home = home,
                                 .env = {{"OSTREL_PYTHON_BIN", python.string()}}};
    if (!launcher.empty()) {
      options.binary = launcher.front();
      options.args.assign(launcher.begin() + 1, launcher.end());
      options.args.push_back(OSTREL_HEADLESS_BIN);
    }
    return options;
  }

  testing::TempDir dir_;
  fs::path python_;
  testing::HostProcess host_;
};

struct HttpReply {
  int status = 0;
  std::string protocol;                             // "HTTP/1.1", "HTTP/2"
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// Runs curl with `args` and parses the last response block it received;
// status -1 when curl got no answer at all.
inline HttpReply curl(const std::vector<std::string>& args) {
  testing::TempDir dir;
  const fs::path head = dir / "head", body = dir / "body";
  std::string command =
      "curl -s -S --max-time 30 -D '" + head.string() + "' -o '" + body.string() + "'";
  for (const auto& arg : args) {
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " " + quoted + "'";
  }
  command += " 2>/dev/null";
  const int exit_code = std::system(command.c_str());
  HttpReply reply;
  std::ifstream head_in(head);
  std::string line;
  while (std::getline(head_in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("HTTP/")) {
      // A new response block (after a 100 Continue, for example).
      reply.headers.clear();
      reply.protocol = line.substr(0, line.find(' '));
      reply.status = std::stoi(line.substr(line.find(' ') + 1, 3));
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      reply.headers.emplace(name, value);
    }
  }
  std::ifstream body_in(body, std::ios::binary);
  reply.body.assign(std::istreambuf_iterator<char>(body_in), {});
  if (exit_code != 0 && reply.status == 0) reply.status = -1;
  return reply;
}

// A connected loopback TCP socket, or -1.
inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends all of `bytes`; false when the peer stopped taking them.
inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes or `limit` passes.
inline std::string receive_until_closed(int fd, std::chrono::milliseconds limit = 10s) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

// Sends raw bytes on a new loopback connection, then reads until the server
// closes or `limit` passes.
inline std::string raw_exchange(std::uint16_t port, const std::string& bytes,
                                std::chrono::milliseconds limit = 10s, bool close_write = false) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  send_all(fd, bytes);
  if (close_write) ::shutdown(fd, SHUT_WR);
  std::string received = receive_until_closed(fd, limit);
  ::close(fd);
  return received;
}

}  // namespace ostrel::test
