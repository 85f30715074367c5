// The server under more connections than its process has descriptors for.
// The host runs under a lowered descriptor limit (through prlimit), so that
// neither this test process nor the machine runs short.
#include <poll.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "server/server_helpers.h"

namespace ostrel::test {
namespace {

// The soft and hard "Max open files" limits of a process.
std::pair<long, long> open_files_limits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Max open files")) {
      std::istringstream fields(line.substr(std::string("Max open files").size()));
      long soft = 0, hard = 0;
      fields >> soft >> hard;
      return {soft, hard};
    }
  }
  return {0, 0};
}

struct Sockets {
  std::vector<int> fds;
  ~Sockets() { close_all(); }
  void close_all() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    fds.clear();
  }
};

TEST(ConnectionLimits, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  ServerHost host(0, {"/usr/bin/prlimit", "--nofile=256:4096"});
  ASSERT_TRUE(host.call("get_server_status")["ok"].is_string());
  EXPECT_EQ(open_files_limits(host.pid()), (std::pair<long, long>(4096, 4096)));
}

class ScarceDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port();
    host_.set_port(port_);
    const std::size_t from = host_.mark();
    host_.call("start_server");
    host_.wait_status("Running", from);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Settings are saved, and the log file holds an entry of the crowded period.
  void expect_stores_work(const std::string& voice, const std::string& logged) {
    host_.set_port(port_, voice);
    EXPECT_NE(testing::read_text_file(host_.data_dir() / "settings.json").find("\"" + voice + "\""),
              std::string::npos);
    const json logs = host_.call("get_logs")["ok"];
    ASSERT_TRUE(logs.is_array()) << logs;
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                            [&](const json& entry) { return entry["message"] == logged; }))
        << "not in the log file: " << logged;
  }

  // Soft and hard limit alike: the server cannot raise it.
  ServerHost host_{0, {"/usr/bin/prlimit", "--nofile=256:256"}};
  std::uint16_t port_ = 0;
};

TEST_F(ScarceDescriptors, IdleConnectionsMakeRoomForFreshClients) {
  Sockets idle;
  for (int i = 0; i < 600; ++i) {
    const int fd = connect_loopback(port_);
    ASSERT_GE(fd, 0);
    idle.fds.push_back(fd);
  }
  EXPECT_EQ(curl({"--max-time", "10", url()}).status, 200);
  expect_stores_work("bf_emma", "GET / \u2192 200");
  EXPECT_EQ(curl({"--max-time", "10", url()}).status, 200);
}

// Connections that are all in the middle of a request cannot be closed for a
// newcomer: past the cap, newcomers are refused with 503 and descriptors stay
// free for the stores and the log.
TEST_F(ScarceDescriptors, BusyConnectionsBeyondTheCapAreRefused) {
  const std::string request =
      "POST /generate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nContent-Length: 100\r\n\r\n{";
  Sockets busy;
  int served = 0, refused = 0;
  std::size_t scanned = host_.mark();
  for (int i = 0; i < 400 && refused < 3; ++i) {
    const int fd = connect_loopback(port_);
    ASSERT_GE(fd, 0);
    busy.fds.push_back(fd);
    send_all(fd, request);
    // The server either takes the request (and logs it) or refuses.
    bool decided = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!decided && std::chrono::steady_clock::now() < deadline) {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 10) > 0) {
        const std::string answer = receive_until_closed(fd, 5s);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
        ++refused;
        decided = true;
        break;
      }
      for (const auto& line : host_.lines(scanned)) {
        ++scanned;
        if (ServerHost::is_event(line, "log-entry") &&
            line["payload"]["message"] == "POST /generate") {
          ++served;
          decided = true;
        }
      }
    }
    ASSERT_TRUE(decided) << "connection " << i << " was neither served nor refused";
  }
  EXPECT_GT(served, 8);
  EXPECT_EQ(refused, 3);
  expect_stores_work("bf_isabella", "POST /generate");
  EXPECT_EQ(curl({"--max-time", "10", url()}).status, 503);

  busy.close_all();
  // Their places come free as the server notices them gone.
  int status = 0;
  for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
    status = curl({"--max-time", "10", url()}).status;
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 200);
}

// Beyond the places and the refusals' share, newcomers wait to be accepted:
// every connection whose request was sent gets an answer, none is closed
// without one. All requests are sent before any is read, each holding back
// its body's last byte so that the served connections stay busy meanwhile.
TEST_F(ScarceDescriptors, EveryRequestSentPastTheCapIsAnswered) {
  const std::string head =
      "POST /generate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Connection: close\r\nContent-Length: 2\r\n\r\n{";
  constexpr std::size_t kClients = 200;  // the cap here is 96, the refusals' share 16
  Sockets clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    const int fd = connect_loopback(port_);
    ASSERT_GE(fd, 0);
    clients.fds.push_back(fd);
    ASSERT_TRUE(send_all(fd, head));
  }
  // The places fill with busy connections and the refusals' share with 503s,
  // held while their clients do not close: the rest wait in the backlog.
  const auto answered_now = [&] {
    std::vector<pollfd> all;
    for (int fd : clients.fds) all.push_back({fd, POLLIN, 0});
    ::poll(all.data(), all.size(), 20);
    return std::count_if(all.begin(), all.end(), [](const pollfd& p) { return p.revents != 0; });
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (answered_now() < 16 && std::chrono::steady_clock::now() < deadline) {
  }
  // Now every body is whole. A refused client's last byte goes to the
  // server's drain, a waiting one's is read once it is accepted.
  for (int fd : clients.fds) ASSERT_TRUE(send_all(fd, "}"));

  // Each answer, in order; closing an answered client is what lets the
  // waiting ones in.
  std::size_t refused = 0;
  for (std::size_t i = 0; i < kClients; ++i) {
    const std::string answer = receive_until_closed(clients.fds[i], 60s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 ")) << "client " << i << " got no answer";
    if (answer.starts_with("HTTP/1.1 503 ")) {
      EXPECT_NE(answer.find("Retry-After: 1"), std::string::npos) << answer;
      ++refused;
    }
    ::close(clients.fds[i]);
    clients.fds[i] = -1;
  }
  EXPECT_GE(refused, 16u) << "the refusals' share was used while others waited";
}

}  // namespace
}  // namespace ostrel::test
