#include "support/port_binding.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "support/system_error.h"
#include "support/unique_fd.h"

namespace ostrel {

namespace {

constexpr int kProbeTimeoutMs = 100;
// Room for a burst: while every connection place is taken, newcomers wait here.
constexpr int kListenBacklog = 1024;

// One connection attempt with a deadline; true when it was accepted.
bool connects_within(const sockaddr* address, socklen_t length, int family) {
  // Non-blocking, so connect returns at once and the wait is bounded by poll rather than by the
  // kernel's own connect timeout.
  UniqueFd socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return false;
  const int fd = socket.get();
  bool connected = false;
  if (::connect(fd, address, length) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeTimeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The time left is recomputed on each pass, so a retry after EINTR waits only for what
      // remains of the 100 ms; a negative remainder is clamped to zero.
      const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (ready < 0 && errno == EINTR && left.count() > 0) continue;
      if (ready > 0) {
        int error = 0;
        socklen_t size = sizeof error;
        // POLLOUT only says the attempt has finished; SO_ERROR tells whether it was accepted or
        // refused.
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      }
      break;
    }
  }
  return connected;
}

}  // namespace

bool port_has_listener(std::uint16_t port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connects_within(reinterpret_cast<const sockaddr*>(&v4), sizeof v4, AF_INET)) return true;

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_loopback;
  return connects_within(reinterpret_cast<const sockaddr*>(&v6), sizeof v6, AF_INET6);
}

Result<int> bind_listener(const std::string& host, std::uint16_t port) {
  auto failure = [port](int error) {
    const std::string number = std::to_string(port);
    if (error == EADDRINUSE) return fail("Port " + number + " is already in use");
    if (error == EACCES) return fail("Permission denied to bind to port " + number);
    return fail("Failed to bind to port " + number, os_error_text(error));
  };

  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return failure(errno);
  const int fd = socket.get();
  const int on = 1;
  // Lets a restart bind again while connections of the previous server linger in TIME_WAIT.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Only dotted IPv4 text is accepted, so a host name such as localhost fails here.
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    return fail("Failed to bind to port " + std::to_string(port), "not an IPv4 address: " + host);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, kListenBacklog) != 0) {
    return failure(errno);
  }
  // release hands the descriptor to the caller; every earlier return leaves it inside socket.
  return socket.release();
}

std::string local_address_text(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // When the socket cannot be queried the text of an unbound wildcard address is returned; only
  // IPv4 addresses are read.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "0.0.0.0:0";
  char host[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace ostrel
