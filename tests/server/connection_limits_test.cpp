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
// without one. Each request holds back its body's last byte, so the served
// connections stay busy while the rest arrive.
TEST_F(ScarceDescriptors, EveryRequestSentPastTheCapIsAnswered) {
  const std::string request =
      "POST /generate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nContent-Length: 2\r\n\r\n{";
  constexpr std::size_t kClients = 200;  // the cap here is 96, the refusals' share 16
  Sockets clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    const int fd = connect_loopback(port_);
    ASSERT_GE(fd, 0);
    clients.fds.push_back(fd);
    ASSERT_TRUE(send_all(fd, request));
  }

  // Refused ones answer 503 and are closed here, which lets the next ones in;
  // served ones are logged as they take their request.
  std::vector<bool> done(kClients, false);
  std::size_t refused = 0, served = 0, scanned = host_.mark();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (refused + served < kClients && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> waiting;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < kClients; ++i) {
      if (done[i]) continue;
      waiting.push_back({clients.fds[i], POLLIN, 0});
      index.push_back(i);
    }
    ::poll(waiting.data(), waiting.size(), 20);
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      if ((waiting[k].revents & (POLLIN | POLLHUP)) == 0) continue;
      const std::string answer = receive_until_closed(waiting[k].fd, 5s);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << "client " << index[k] << ": " << answer;
      EXPECT_NE(answer.find("Retry-After: 1"), std::string::npos) << answer;
      // Closed as a client does once answered, which ends the server's drain.
      ::close(waiting[k].fd);
      clients.fds[index[k]] = -1;
      done[index[k]] = true;
      ++refused;
    }
    for (const auto& line : host_.lines(scanned)) {
      ++scanned;
      if (ServerHost::is_event(line, "log-entry") &&
          line["payload"]["message"] == "POST /generate") {
        ++served;
      }
    }
  }
  EXPECT_EQ(refused + served, kClients) << refused << " refused, " << served << " served";
  EXPECT_GT(refused, 16u) << "more were refused than the refusals' share at once";

  // The served ones finish their request and are answered too.
  for (std::size_t i = 0; i < kClients; ++i) {
    if (done[i]) continue;
    ASSERT_TRUE(send_all(clients.fds[i], "}"));
    shutdown(clients.fds[i], SHUT_WR);
    const std::string answer = receive_until_closed(clients.fds[i], 10s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 ")) << "client " << i << ": " << answer;
  }
}

}  // namespace
}  // namespace ostrel::test
