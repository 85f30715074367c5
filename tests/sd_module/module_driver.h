// Drives sd_ostrel as speech-dispatcher does: a child process with pipes on
// its standard input and output, commands written as lines, and its answers
// and events read back as replies, each the lines up to one whose fourth
// character is a space ("200-..." continues, "200 OK ..." ends a reply).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sd_module/audio_events.h"

namespace ostrel::test {

// A socket listening on 127.0.0.1 at a free port, which `port` receives.
inline int listen_on_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(::listen(fd, 8), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  port = ntohs(address.sin_port);
  return fd;
}

using namespace std::chrono_literals;

struct ModuleReply {
  std::vector<std::string> lines;  // without line breaks
  std::string code() const { return lines.empty() ? "" : lines.back().substr(0, 3); }
  const std::string& last() const { return lines.back(); }
  // The samples of a 705 block.
  std::vector<std::int16_t> samples() const {
    std::vector<std::int16_t> out;
    for (const auto& line : lines) {
      if (!line.starts_with(std::string("705-AUDIO\0", 10))) continue;
      const std::string bytes = sd::unescape_audio(std::string_view(line).substr(10));
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<std::int16_t>(
            static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8))));
      }
    }
    return out;
  }
};

class ModuleProcess {
 public:
  explicit ModuleProcess(const std::map<std::string, std::string>& env,
                         std::vector<std::string> args = {}) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(OSTREL_SD_MODULE_BIN)};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(OSTREL_SD_MODULE_BIN, argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    ::fcntl(stderr_, F_SETFL, O_NONBLOCK);
  }
  ~ModuleProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
    ::close(stderr_);
  }

  void send(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(stdin_, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // The next reply, or none when `limit` passes first.
  std::optional<ModuleReply> reply(std::chrono::milliseconds limit = 30s) {
    ModuleReply reply;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const std::size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        reply.lines.push_back(pending_.substr(0, nl));
        pending_.erase(0, nl + 1);
        const std::string& line = reply.lines.back();
        if (line.size() < 4 || line[3] == ' ') return reply;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd waiting{stdout_, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Sends `command` and returns the reply that ends it.
  std::string exchange(std::string_view command) {
    send(command);
    auto got = reply();
    return got ? got->last() : "no reply";
  }

  // Events until one whose code is in `ends` (included).
  std::vector<ModuleReply> events_until(std::initializer_list<std::string_view> ends,
                                        std::chrono::milliseconds limit = 120s) {
    std::vector<ModuleReply> events;
    while (auto event = reply(limit)) {
      events.push_back(*event);
      for (auto end : ends) {
        if (event->code() == end) return events;
      }
    }
    ADD_FAILURE() << "no event ended the message";
    return events;
  }

  std::string stderr_text() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(stderr_, buffer, sizeof buffer)) > 0) {
      log_.append(buffer, static_cast<std::size_t>(n));
    }
    return log_;
  }

  // Closes standard input and returns the exit status; none if it had to be killed.
  std::optional<int> finish(std::chrono::milliseconds limit = 10s) {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string pending_;
  std::string log_;
  std::optional<int> status_;
};

// All samples of the 705 blocks among `events`.
inline std::vector<std::int16_t> audio_of(const std::vector<ModuleReply>& events) {
  std::vector<std::int16_t> all;
  for (const auto& event : events) {
    const auto samples = event.samples();
    all.insert(all.end(), samples.begin(), samples.end());
  }
  return all;
}

// The codes of `events` with runs of 705 blocks shown once.
inline std::vector<std::string> event_outline(const std::vector<ModuleReply>& events) {
  std::vector<std::string> outline;
  for (const auto& event : events) {
    std::string code = event.code();
    if (code == "700") code += " " + event.lines.front().substr(4);
    if (code == "705" && !outline.empty() && outline.back() == "705") continue;
    outline.push_back(code);
  }
  return outline;
}

}  // namespace ostrel::test
