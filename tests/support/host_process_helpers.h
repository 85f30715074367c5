// Drives the real headless host (`ostrel-headless`) as a child process through
// its JSON-lines protocol, for integration tests of the command surface.
//
//   TempDir data;                                   // becomes XDG_DATA_HOME
//   HostProcess host({.data_home = data.path()});
//   HostReply reply = host.call("get_settings");
//   ASSERT_TRUE(reply.ok) << reply.describe();
//   EXPECT_EQ((*reply.ok)["port"], 3000);
//   auto event = host.wait_event("state-changed");  // payload, or nullopt on timeout
//   EXPECT_EQ(host.finish(), 0);                    // end of input = exit request
//
// Every line the host writes to standard output is kept, in order, as parsed
// JSON (lines that are not JSON are kept as {"unparsed": text} and reported as
// a test failure). Standard error (the application's console lines) is kept as
// text. Waiting functions take a timeout and return nothing when it passes, so
// a hung host fails the test instead of hanging it. `mark()` and the `from`
// parameters let a test look only at what came after a given point.
//
// The destructor closes the host's standard input, waits a few seconds and then
// kills it, so no child outlives the test.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::testing {

using namespace std::chrono_literals;

// A fresh directory under the system temp dir, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers for fixtures.
void write_text_file(const std::filesystem::path& file, std::string_view content);
std::string read_text_file(const std::filesystem::path& file);

// The answer to one request.
struct HostReply {
  bool answered = false;             // false when the timeout passed first
  std::optional<nlohmann::json> ok;  // the result on success (may hold null)
  std::optional<std::string> error;  // the error text on failure
  nlohmann::json line;               // the whole answer line
  std::string text;                  // the answer line as the host wrote it

  // For assertion messages: the answer line, or "no answer".
  std::string describe() const;
};

struct HostOptions {
  // Set as XDG_DATA_HOME; the data directory is then <data_home>/com.ostrel.tts.
  std::filesystem::path data_home;
  // Extra environment: a value sets the variable, nullopt removes it. Applied
  // over the test process's own environment.
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path binary = OSTREL_HEADLESS_BIN;
  // Arguments after the program name (the host itself takes none).
  std::vector<std::string> args;
};

class HostProcess {
 public:
  // Starts the host; a failure to spawn is reported as a test failure and
  // leaves `running()` false.
  explicit HostProcess(HostOptions options);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // <data_home>/com.ostrel.tts
  std::filesystem::path data_dir() const;

  // Requests. Each returns the id used; ids count up from 1.
  int send_command(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
  int send_menu(const std::string& item);
  // Writes one raw line (a line feed is appended) to the host's standard input.
  void send_raw(const std::string& line);

  // Sends a command and waits for its answer.
  HostReply call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                 std::chrono::milliseconds timeout = 30s);
  // Chooses a tray menu item and waits for its answer.
  HostReply choose_menu(const std::string& item, std::chrono::milliseconds timeout = 30s);
  // Waits for the answer to request `id`.
  HostReply wait_reply(int id, std::chrono::milliseconds timeout = 30s);

  // The number of standard-output lines read so far; pass it as `from` to look
  // only at later lines.
  std::size_t mark() const;
  // Waits for the first line at index >= from that satisfies `match`; returns
  // its index.
  std::optional<std::size_t> wait_line(const std::function<bool(const nlohmann::json&)>& match,
                                       std::chrono::milliseconds timeout = 30s,
                                       std::size_t from = 0);
  // Waits for an {"event": name} line at index >= from; returns its payload.
  std::optional<nlohmann::json> wait_event(const std::string& name,
                                           std::chrono::milliseconds timeout = 30s,
                                           std::size_t from = 0);
  // Payloads of the {"event": name} lines read so far, at index >= from.
  std::vector<nlohmann::json> events(const std::string& name, std::size_t from = 0) const;
  // The values of every {"<key>": value} line read so far ("tray",
  // "notification", "window"), at index >= from.
  std::vector<nlohmann::json> records(const std::string& key, std::size_t from = 0) const;
  // Every standard-output line read so far, parsed and as written.
  std::vector<nlohmann::json> lines() const;
  std::vector<std::string> raw_lines() const;
  // Standard error read so far.
  std::string stderr_text() const;
  // Waits until standard error contains `text`.
  bool wait_stderr(const std::string& text, std::chrono::milliseconds timeout = 30s) const;

  // Closes standard input (the exit request) and waits for the process to end;
  // returns its exit status, or nullopt if it had to be killed or died of a
  // signal. Standard output and error are fully read when this returns.
  std::optional<int> finish(std::chrono::milliseconds timeout = 30s);

 private:
  ssize_t read_some(int fd, char* buffer, std::size_t size);
  void read_stdout();
  void read_stderr();
  void close_stdin();
  std::optional<int> reap(std::chrono::milliseconds timeout);

  HostOptions options_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int next_id_ = 1;
  std::optional<int> exit_status_;
  bool reaped_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<nlohmann::json> lines_;
  std::vector<std::string> raw_lines_;
  std::string stderr_;
  bool stdout_closed_ = false;
  std::atomic<bool> host_gone_{false};
  std::mutex write_mutex_;
  std::thread stdout_reader_;
  std::thread stderr_reader_;
};

}  // namespace ostrel::testing
