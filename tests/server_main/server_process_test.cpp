// The ostrel-server executable as a process: start-up, readiness reports,
// /status, graceful stop on signals, a second instance on a taken port, bad
// options, and its libraries.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "server/server_helpers.h"
#include "wyoming/wyoming_client.h"

namespace ostrel::test {
namespace {

// ostrel-server with its standard error in a file.
class ServerProcess {
 public:
  // Forks; the child points standard error at stderr_file, standard input and output at /dev/null,
  // adds env to its inherited environment and execs the server binary with args, exiting 127 if
  // exec returns. The parent only records the child's pid.
  ServerProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                fs::path stderr_file)
      : stderr_file_(std::move(stderr_file)) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // O_TRUNC gives each process an empty file, so stderr_text and wait_stderr see only this
      // run's output even when a file name is reused across cases.
      const int err = ::open(stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      // setenv runs only in the child, so the test process's environment never changes; overwrite
      // 1 replaces an inherited value of the same name.
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      // argv[0] is the binary path and the array ends with nullptr as execv needs; the pointers
      // come from args, which the child still holds when it calls execv.
      std::vector<char*> argv{const_cast<char*>(OSTREL_SERVER_BIN)};
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(OSTREL_SERVER_BIN, argv.data());
      ::_exit(127);
    }
  }
  // A process never reaped by wait_exit is killed and then waited for, so no test leaves a running
  // server or a zombie behind.
  ~ServerProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void signal(int number) { ::kill(pid_, number); }

  // The exit code (128 + signal when killed); nullopt when still running after `limit`.
  std::optional<int> wait_exit(std::chrono::seconds limit = 30s) {
    // Polls waitpid with WNOHANG every 20 ms; once a status is recorded the loop no longer runs
    // and later calls return the stored value.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        // A normal exit gives its code; a death by signal gives 128 plus the signal, so SIGKILL
        // (9) yields 137.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    return status_;
  }

  std::string stderr_text() const { return testing::read_text_file(stderr_file_); }

  // The first match of `pattern`'s group 1 on standard error within `limit`.
  std::optional<std::string> wait_stderr(const std::regex& pattern,
                                         std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch match;
      const std::string text = stderr_text();
      // The whole file is reread on each pass, so a line written after one poll is found on the
      // next.
      if (std::regex_search(text, match, pattern)) return match[1].str();
      if (wait_exit(0s)) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::uint16_t wait_listening_port() {
    auto port = wait_stderr(std::regex(R"(Server listening on http://[0-9.]+:([0-9]+))"));
    return port ? static_cast<std::uint16_t>(std::stoi(*port)) : 0;
  }

 private:
  fs::path stderr_file_;
  pid_t pid_ = -1;
  // Empty until the child is reaped; the destructor uses it to skip the kill.
  std::optional<int> status_;
};

// A notify socket as the service manager offers one.
class NotifySocket {
 public:
  // Binds a datagram Unix socket at path; the tests hand that path to the server in NOTIFY_SOCKET.
  explicit NotifySocket(fs::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~NotifySocket() { ::close(fd_); }

  // Every datagram until one contains `until` or `limit` passes.
  std::vector<std::string> receive_until(const std::string& until,
                                         std::chrono::milliseconds limit = 30s) {
    // Datagrams are kept in arrival order, so when until is found its message is the last element;
    // on timeout the vector may be empty.
    std::vector<std::string> messages;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd waiting{fd_, POLLIN, 0};
      // The 100 ms poll keeps the deadline checked while nothing arrives.
      if (::poll(&waiting, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      messages.emplace_back(buffer, static_cast<std::size_t>(n));
      if (messages.back().find(until) != std::string::npos) break;
    }
    return messages;
  }

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
};

// Every line of the event log, each of which must be a whole JSON object.
std::vector<json> log_lines(const fs::path& data_dir) {
  // Parsing without exceptions turns a malformed line into a non-object value: the EXPECT reports
  // it as torn, and only objects are returned.
  std::vector<json> entries;
  std::ifstream in(data_dir / "logs" / "ostrel.log");
  std::string line;
  while (std::getline(in, line)) {
    json entry = json::parse(line, nullptr, false);
    EXPECT_TRUE(entry.is_object() && entry.contains("message")) << "torn log line: " << line;
    if (entry.is_object()) entries.push_back(entry);
  }
  return entries;
}

// Compares whole messages; an entry without message counts as the empty string.
bool logged(const std::vector<json>& entries, const std::string& message) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const json& e) { return e.value("message", "") == message; });
}

// A data directory whose speech warm-up fails at once, so the server runs
// degraded without preparing Python.
struct ServerData {
  // dir is declared first, so it exists before python and data are built from it.
  testing::TempDir dir;
  fs::path python = write_fake_python(dir.path(), 0);
  fs::path data = dir / "data";
  // The same single variable in two map shapes: plain strings for ServerProcess, optional strings
  // for HostProcess.
  std::map<std::string, std::string> env() const {
    return {{"OSTREL_PYTHON_BIN", python.string()}};
  }
  std::map<std::string, std::optional<std::string>> env_optional() const {
    return {{"OSTREL_PYTHON_BIN", python.string()}};
  }
};

TEST(ServerProcess, ReportsReadinessServesStatusAndStopsGracefullyOnEachSignal) {
  // Each signal gets a fresh data directory and server, so logs and notify messages from one run
  // cannot satisfy the next.
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    ServerData data;
    fs::create_directories(data.data);
    // The host comes from the settings file, the port from the command line.
    testing::write_text_file(data.data / "settings.json", R"({"server": {"host": "127.0.0.2"}})");
    NotifySocket notify(data.dir / "notify");
    auto env = data.env();
    env["NOTIFY_SOCKET"] = notify.path().string();
    ServerProcess server({"--data-dir", data.data.string(), "--port", "0"}, env,
                         data.dir / "stderr");

    // The first notify message must be the speech status and the last must hold READY=1, so
    // readiness is reported even though the fake Python fails warm-up.
    const auto messages = notify.receive_until("READY=1");
    ASSERT_FALSE(messages.empty()) << server.stderr_text();
    EXPECT_EQ(messages.front(), "STATUS=Initializing speech");
    EXPECT_NE(messages.back().find("READY=1"), std::string::npos) << server.stderr_text();

    const std::uint16_t port = server.wait_listening_port();
    ASSERT_NE(port, 0) << server.stderr_text();
    const HttpReply status = curl({"http://127.0.0.2:" + std::to_string(port) + "/status"});
    EXPECT_EQ(status.status, 200) << server.stderr_text();

    server.signal(number);
    EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
    // STOPPING=1 must arrive as its own datagram; once the process has exited it is already
    // queued, so a short limit is enough.
    EXPECT_EQ(notify.receive_until("STOPPING=1", 5s).back(), "STOPPING=1");

    const auto entries = log_lines(data.data);
    // The log records the requested port 0, not the port actually chosen.
    EXPECT_TRUE(logged(entries, "Successfully bound to port 0 on 127.0.0.2"));
    EXPECT_TRUE(logged(entries, "Application closing"));
    EXPECT_TRUE(logged(entries, "Server stopped"));
    // The same entries, one plain line each, on standard error.
    const std::string err = server.stderr_text();
    EXPECT_NE(err.find("] [Info] [System] Application closing\n"), std::string::npos) << err;
    // Standard error is a file here, so the console output must carry no ESC colour sequences.
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << "colour codes on a non-terminal";
  }
}

TEST(ServerProcess, WyomingOptionServesHomeAssistantBesideTheApi) {
  ServerData data;
  const std::uint16_t wyoming_port = free_port();
  // The HTTP port is left to the server with 0, while Wyoming gets a port from free_port that the
  // client connects to directly.
  ServerProcess server({"--data-dir", data.data.string(), "--port", "0",
                        "--wyoming=" + std::to_string(wyoming_port)},
                       data.env(), data.dir / "stderr");
  ASSERT_NE(server.wait_listening_port(), 0) << server.stderr_text();
  testing::WyomingClient client(wyoming_port);
  ASSERT_TRUE(client.connected()) << server.stderr_text();
  // A describe request must be answered with an info event.
  client.send("describe");
  auto info = client.read();
  ASSERT_TRUE(info) << server.stderr_text();
  EXPECT_EQ(info->type, "info");
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
  const auto entries = log_lines(data.data);
  EXPECT_TRUE(logged(
      entries, "Wyoming service listening on tcp://127.0.0.1:" + std::to_string(wyoming_port)));
  EXPECT_TRUE(logged(entries, "Wyoming service stopped"));
}

TEST(ServerProcess, SecondInstanceOnTheSameDataDirectoryFindsThePortTaken) {
  ServerData data;
  const std::uint16_t port = free_port();
  const std::string number = std::to_string(port);
  const std::vector<std::string> args{"--data-dir", data.data.string(), "--port", number};
  // Both processes share args and so the data directory and fixed port; the first must report that
  // exact port before the second starts.
  ServerProcess first(args, data.env(), data.dir / "first");
  ASSERT_EQ(first.wait_listening_port(), port) << first.stderr_text();

  ServerProcess second(args, data.env(), data.dir / "second");
  EXPECT_EQ(second.wait_exit(), 1) << second.stderr_text();
  const std::string err = second.stderr_text();
  // The refusal must be the last stderr line, and the first server must keep answering afterwards.
  EXPECT_TRUE(err.ends_with("ostrel-server: Port " + number + " is already in use\n")) << err;

  EXPECT_EQ(curl({"http://127.0.0.1:" + number + "/status"}).status, 200);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0) << first.stderr_text();

  // Both processes write to the same log, so it holds the first's bind line and the second's
  // refusal.
  const auto entries = log_lines(data.data);
  EXPECT_TRUE(logged(entries, "Successfully bound to port " + number + " on 127.0.0.1"));
  EXPECT_TRUE(logged(entries, "Port " + number + " is already in use"));
}

// A FIFO where the settings file should be is no settings file: the server
// starts with the defaults instead of waiting for a writer that never comes.
TEST(ServerProcess, StartsWhenTheSettingsFileIsAFifo) {
  ServerData data;
  fs::create_directories(data.data);
  ASSERT_EQ(::mkfifo((data.data / "settings.json").c_str(), 0600), 0);
  ServerProcess server({"--data-dir", data.data.string(), "--port", "0"}, data.env(),
                       data.dir / "stderr");
  ASSERT_NE(server.wait_listening_port(), 0) << server.stderr_text();
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// Asked for Wyoming on a port another program holds, the server exits as for
// a taken HTTP port, and the service manager never hears that it is ready.
TEST(ServerProcess, WyomingOnATakenPortExitsWithStatusOneBeforeReadiness) {
  ServerData data;
  const std::uint16_t port = free_port();
  // Holds port while the test runs, so the Wyoming bind finds it taken.
  Listener other(false, port);
  NotifySocket notify(data.dir / "notify");
  auto env = data.env();
  env["NOTIFY_SOCKET"] = notify.path().string();
  ServerProcess server(
      {"--data-dir", data.data.string(), "--port", "0", "--wyoming=" + std::to_string(port)}, env,
      data.dir / "stderr");
  EXPECT_EQ(server.wait_exit(), 1) << server.stderr_text();
  const std::string err = server.stderr_text();
  EXPECT_TRUE(err.ends_with("ostrel-server: Wyoming service not started: Port " +
                            std::to_string(port) + " is already in use\n"))
      << err;
  // A 500 ms window: no datagram may contain READY=1, and receiving none at all also passes.
  for (const auto& message : notify.receive_until("READY=1", 500ms)) {
    EXPECT_EQ(message.find("READY=1"), std::string::npos) << message;
  }
}

// Each case must exit with status 2, write exactly one line starting with "ostrel-server: ", and
// leave no logs directory.
TEST(ServerProcess, BadOptionsExitWithStatusTwoAndOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string settings;  // settings.json content, if any
    std::string line;
  };
  ServerData data;
  const fs::path loose_key = data.dir / "key";
  testing::write_text_file(loose_key, "k\n");
  // owner_read plus group_read is 0440, whose group bit makes read_api_key_file refuse it.
  fs::permissions(loose_key, fs::perms::owner_read | fs::perms::group_read);
  const std::vector<Case> cases = {
      {{"--port", "70000"},
       "",
       "ostrel-server: --port: expected a port number from 0 to 65535, got \"70000\""},
      {{"--wyoming=10x"}, "", "ostrel-server: --wyoming: expected a port number"},
      {{},
       R"({"server": {"host": "everywhere"}})",
       "ostrel-server: settings.json: server.host: expected an IPv4"},
      {{"--api-key-file", loose_key.string()},
       "",
       "ostrel-server: API key file " + loose_key.string() + " may be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Clearing the data directory keeps one case's settings.json or logs from affecting the next
    // and keeps the logs check meaningful.
    fs::remove_all(data.data);
    fs::create_directories(data.data);
    if (!c.settings.empty()) testing::write_text_file(data.data / "settings.json", c.settings);
    std::vector<std::string> args{"--data-dir", data.data.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ServerProcess server(args, data.env(), data.dir / "stderr");
    EXPECT_EQ(server.wait_exit(), 2);
    const std::string err = server.stderr_text();
    EXPECT_TRUE(err.starts_with(c.line)) << err;
    // Counting newlines proves exactly one line, since starts_with alone would allow more after
    // it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(data.data / "logs")) << "refused before the application started";
  }
}

// The key file's key is demanded on requests and replaces the window's key in
// the settings file for this process, which keeps the file as it is.
TEST(ServerProcess, ApiKeyFileIsEnforcedInPlaceOfTheSettingsFilesKey) {
  ServerData data;
  fs::create_directories(data.data);
  // The window's key sits in settings.json; the key file holds a different one, written with 0600
  // as read_api_key_file requires.
  const std::string settings = R"({"api_key": "ostrel-window-key"})";
  testing::write_text_file(data.data / "settings.json", settings);
  const std::string key = "ostrel-file-key-0123456789";
  const fs::path key_file = data.dir / "key";
  testing::write_text_file(key_file, key + "\n");
  fs::permissions(key_file, fs::perms::owner_read | fs::perms::owner_write);
  ServerProcess server(
      {"--data-dir", data.data.string(), "--port", "0", "--api-key-file", key_file.string()},
      data.env(), data.dir / "stderr");
  const std::uint16_t port = server.wait_listening_port();
  ASSERT_NE(port, 0) << server.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  struct Case {
    std::string path;
    std::optional<std::string> token;
    int status;
  };
  // Only the file's key opens /status; the window key is refused like no key at all. / needs no
  // key, /v1/models does.
  const std::vector<Case> cases = {
      {"/status", std::nullopt, 401}, {"/status", "ostrel-window-key", 401}, {"/status", key, 200},
      {"/", std::nullopt, 200},       {"/v1/models", std::nullopt, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.token.value_or("(none)"));
    std::vector<std::string> args{base + c.path};
    if (c.token) args.insert(args.begin(), {"-H", "Authorization: Bearer " + *c.token});
    const HttpReply reply = curl(args);
    EXPECT_EQ(reply.status, c.status) << server.stderr_text();
    if (c.status == 401) {
      // Every 401 must carry WWW-Authenticate: Bearer.
      EXPECT_EQ(reply.header("www-authenticate"), "Bearer");
    }
  }

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
  // After the run settings.json is byte for byte what was written, and the file key appears in
  // neither stderr nor the event log.
  EXPECT_EQ(testing::read_text_file(data.data / "settings.json"), settings);
  const std::string err = server.stderr_text();
  EXPECT_EQ(err.find(key), std::string::npos) << err;
  EXPECT_EQ(testing::read_text_file(data.data / "logs" / "ostrel.log").find(key),
            std::string::npos);
}

// A key generated, rotated or cleared in another process on the same data
// directory (the window; here the headless host) counts in a running server
// from its next request.
TEST(ServerProcess, FollowsTheKeyAnotherProcessStoresInTheSharedSettings) {
  ServerData data;
  // The data directory is share/com.ostrel.tts, and the host process gets share as its data_home;
  // the test relies on both resolving to this same directory.
  const fs::path data_dir = data.dir / "share" / "com.ostrel.tts";
  fs::create_directories(data_dir);
  ServerProcess server({"--data-dir", data_dir.string(), "--port", "0"}, data.env(),
                       data.dir / "stderr");
  const std::uint16_t port = server.wait_listening_port();
  ASSERT_NE(port, 0) << server.stderr_text();
  const std::string status_url = "http://127.0.0.1:" + std::to_string(port) + "/status";
  auto status_with = [&](const std::optional<std::string>& key) {
    std::vector<std::string> args{status_url};
    if (key) args.insert(args.begin(), {"-H", "Authorization: Bearer " + *key});
    return curl(args).status;
  };
  // With no key stored yet, requests without a key are accepted.
  EXPECT_EQ(status_with(std::nullopt), 200);

  testing::HostProcess window({.data_home = data.dir / "share", .env = data.env_optional()});
  // Returns an empty string after flagging a reply that is not a string.
  const auto generate = [&] {
    testing::HostReply reply = window.call("generate_api_key");
    EXPECT_TRUE(reply.ok && reply.ok->is_string()) << reply.describe();
    return reply.ok && reply.ok->is_string() ? reply.ok->get<std::string>() : std::string();
  };
  const std::string first = generate();
  // A stored key is demanded from the very next request, without restarting the server.
  EXPECT_EQ(status_with(std::nullopt), 401);
  EXPECT_EQ(status_with(first), 200);

  const std::string second = generate();
  // Rotating makes the earlier key fail at once.
  EXPECT_EQ(status_with(first), 401);
  EXPECT_EQ(status_with(second), 200);

  ASSERT_TRUE(window.call("clear_api_key").ok);
  // Clearing the key reopens /status to requests without one.
  EXPECT_EQ(status_with(std::nullopt), 200);
  EXPECT_EQ(window.finish(), 0);

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// Runs ldd on the binary, its path in single quotes, and returns all its output, or an empty
// string when popen fails.
std::string run_ldd() {
  std::string output;
  if (std::FILE* pipe = ::popen("ldd '" OSTREL_SERVER_BIN "'", "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

TEST(ServerProcess, LinksNoDesktopLibrary) {
  const auto captured = run_ldd();
  // Finding libc proves ldd listed the dynamic libraries, so the absence checks below are not
  // vacuous.
  ASSERT_NE(captured.find("libc.so"), std::string::npos) << captured;
  // GDK itself, not gdk-pixbuf: that image library comes with libavcodec's
  // SVG decoder and opens no display.
  for (const char* library :
       {"gtk", "libgdk-3", "webkit", "javascriptcore", "soup", "appindicator", "notify"}) {
    // A plain substring test: gtk matches any library whose name contains it, and libgdk-3 is
    // spelled out so that gdk-pixbuf does not match.
    EXPECT_EQ(captured.find(library), std::string::npos) << library << " in\n" << captured;
  }
}

}  // namespace
}  // namespace ostrel::test
