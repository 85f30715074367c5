/*
 * Runs the headless host as a child process over three pipes: it writes JSON lines to the host's
 * standard input and collects its output on two reader threads. The constructor builds argv and
 * the environment, spawns the host with default signal handling, and starts read_stdout and
 * read_stderr. These append to lines_, raw_lines_ and stderr_ under mutex_ and wake changed_.
 * Senders draw ids under write_mutex_, and waiters scan lines_ from an index, blocking on changed_
 * until a match, the end of output or a deadline. finish closes stdin, reaps the child, sets
 * host_gone_ so idle readers stop, and joins them; the destructor relies on that order.
 */
#include "support/host_process_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

// The process environment, copied by build_environment as the base of the child's.
extern char** environ;

namespace ostrel::testing {

namespace {

// Writing to a host that has already exited must fail with EPIPE, not end the
// test process.
void ignore_sigpipe_once() {
  // A function-local static is initialised once, even when several threads make the first call, so
  // the process-wide disposition is set only once.
  static const bool done = [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
    return true;
  }();
  (void)done;
}

// Parent environment first, then XDG_DATA_HOME from data_home, then options.env. Because
// options.env comes last, it can override or remove XDG_DATA_HOME too. The map keeps one entry per
// name and emits them sorted: HOME=/h plus env {HOME: nullopt, A: "1"} gives just A=1.
std::vector<std::string> build_environment(const HostOptions& options) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    const auto equals = text.find('=');
    // Entries without '=' are dropped; splitting at the first '=' lets values contain '='.
    if (equals == std::string::npos) continue;
    env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  if (!options.data_home.empty()) env["XDG_DATA_HOME"] = options.data_home.string();
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// write may take only part of the buffer, so the view advances by what was written until empty.
// EINTR retries; any other error, such as EPIPE after the host exits, returns false.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp fills in the trailing XXXXXX in place, so the string's own buffer is passed; on
  // failure path_ keeps the unfilled pattern.
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Symlinked directories are skipped so permissions are never changed through a link to
    // something outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  // The iterator does not visit the root itself, so it is made writable separately.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  // All errors land in `ignored`, so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

void write_text_file(const std::filesystem::path& file, std::string_view content) {
  std::error_code ignored;
  // A parent that cannot be created surfaces as the write failure reported below.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) ADD_FAILURE() << "cannot write " << file;
}

std::string read_text_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string HostReply::describe() const { return answered ? line.dump() : "no answer"; }

HostProcess::HostProcess(HostOptions options) : options_(std::move(options)) {
  ignore_sigpipe_once();
  // O_CLOEXEC keeps these ends out of any exec'd program; the dup2 targets 0, 1 and 2 in the child
  // do not carry the flag.
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed: " << std::strerror(errno);
    return;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  // The child starts with default signal handling and an empty mask.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Resets every signal to default, including SIGPIPE, which this process ignores and which would
  // otherwise stay ignored across exec.
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // posix_spawn, not posix_spawnp, so the path is used as given with no PATH search; it also
  // becomes argv[0].
  const std::string program = options_.binary.string();
  std::vector<std::string> arg_text{program};
  arg_text.insert(arg_text.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  // argv and envp point into arg_text and env_text, which must stay alive until posix_spawn
  // returns.
  for (auto& arg : arg_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = build_environment(options_);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int spawned =
      ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The child-side ends were closed above, so the readers see end of file once the host and any of
  // its children close theirs.
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  stderr_fd_ = err_pipe[0];
  // On failure the readers still start on the open read ends; host_gone_ makes their first idle
  // poll return, and the closed stdin makes send_raw report failure.
  if (spawned != 0) {
    pid_ = -1;
    host_gone_.store(true);
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  // The readers capture this and use the fds just set, so they start last and must be joined
  // before members are destroyed.
  stdout_reader_ = std::thread([this] { read_stdout(); });
  stderr_reader_ = std::thread([this] { read_stderr(); });
}

HostProcess::~HostProcess() {
  // finish joins the readers first, so they are no longer polling these fds when they are closed.
  finish(10s);
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

std::filesystem::path HostProcess::data_dir() const {
  return options_.data_home / "com.ostrel.tts";
}

// Reads what is available on `fd`, waiting at most 100 ms. Returns 0 at end of
// output, and also once the host has exited and nothing more came for a moment
// (a child process of the host may still hold the pipe open).
ssize_t HostProcess::read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    // The 100 ms timeout lets an idle loop recheck host_gone_, so a pipe held open by a grandchild
    // cannot block the reader forever.
    const int ready = ::poll(&entry, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return 0;
    if (ready == 0) {
      if (host_gone_.load()) return 0;
      continue;
    }
    const ssize_t got = ::read(fd, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    // Read errors count as end of output, like a return of 0.
    return got < 0 ? 0 : got;
  }
}

// Bytes gather in pending until a line feed; each batch of complete lines is parsed outside the
// lock and published under one lock with one notify.
void HostProcess::read_stdout() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read_some(stdout_fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0, newline;
    std::vector<std::pair<nlohmann::json, std::string>> parsed;
    while ((newline = pending.find('\n', start)) != std::string::npos) {
      std::string line = pending.substr(start, newline - start);
      start = newline + 1;
      // allow_exceptions=false yields a discarded value instead of throwing on bad JSON.
      nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
      if (value.is_discarded()) {
        ADD_FAILURE() << "host wrote a line that is not JSON: " << line;
        value = {{"unparsed", line}};
      }
      parsed.emplace_back(std::move(value), std::move(line));
    }
    // Only the unterminated tail stays for the next read.
    pending.erase(0, start);
    if (!parsed.empty()) {
      std::lock_guard lock(mutex_);
      for (auto& [value, text] : parsed) {
        lines_.push_back(std::move(value));
        raw_lines_.push_back(std::move(text));
      }
      changed_.notify_all();
    }
  }
  // stdout_closed_ lets wait_line give up at once instead of waiting out its timeout.
  std::lock_guard lock(mutex_);
  if (!pending.empty()) {
    ADD_FAILURE() << "host output ends without a line feed: " << pending;
    lines_.push_back({{"unparsed", pending}});
    raw_lines_.push_back(pending);
  }
  stdout_closed_ = true;
  changed_.notify_all();
}

// Standard error is kept as raw bytes with no line splitting.
void HostProcess::read_stderr() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read_some(stderr_fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    std::lock_guard lock(mutex_);
    stderr_.append(buffer, static_cast<std::size_t>(got));
    changed_.notify_all();
  }
}

void HostProcess::send_raw(const std::string& line) {
  // write_mutex_ keeps concurrent lines from interleaving and guards stdin_fd_ against
  // close_stdin.
  std::lock_guard lock(write_mutex_);
  if (stdin_fd_ < 0 || !write_all(stdin_fd_, line + "\n")) {
    ADD_FAILURE() << "cannot write to the host: " << line;
  }
}

int HostProcess::send_command(const std::string& cmd, const nlohmann::json& args) {
  int id;
  {
    std::lock_guard lock(write_mutex_);
    // The id is taken under the lock but sent after it is released, so two threads' lines may
    // reach the host in a different order than their ids.
    id = next_id_++;
  }
  send_raw(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  return id;
}

int HostProcess::send_menu(const std::string& item) {
  int id;
  {
    std::lock_guard lock(write_mutex_);
    id = next_id_++;
  }
  send_raw(nlohmann::json{{"id", id}, {"menu", item}}.dump());
  return id;
}

// Only a line with this id and an "ok" or "error" key counts. {"id":3,"ok":null} gives
// answered=true and ok holding null.
HostReply HostProcess::wait_reply(int id, std::chrono::milliseconds timeout) {
  HostReply reply;
  auto index = wait_line(
      [id](const nlohmann::json& line) {
        return line.is_object() && line.contains("id") && line["id"] == id &&
               (line.contains("ok") || line.contains("error"));
      },
      timeout);
  if (!index) return reply;
  // lines_ only grows, so the index from wait_line is still valid after relocking.
  std::lock_guard lock(mutex_);
  reply.answered = true;
  reply.line = lines_[*index];
  reply.text = raw_lines_[*index];
  if (reply.line.contains("ok")) reply.ok = reply.line["ok"];
  if (reply.line.contains("error")) {
    // Non-string errors become their JSON text, so {"code":1} gives {"code":1} as a string.
    reply.error = reply.line["error"].is_string() ? reply.line["error"].get<std::string>()
                                                  : reply.line["error"].dump();
  }
  return reply;
}

HostReply HostProcess::call(const std::string& cmd, const nlohmann::json& args,
                            std::chrono::milliseconds timeout) {
  return wait_reply(send_command(cmd, args), timeout);
}

HostReply HostProcess::choose_menu(const std::string& item, std::chrono::milliseconds timeout) {
  return wait_reply(send_menu(item), timeout);
}

std::size_t HostProcess::mark() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::optional<std::size_t> HostProcess::wait_line(
    const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds timeout,
    std::size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  // next carries over across wakeups, so each line is tested once.
  std::size_t next = from;
  for (;;) {
    for (; next < lines_.size(); ++next) {
      if (match(lines_[next])) return next;
    }
    // Checked after the scan, so lines that arrived before the close are still found.
    if (stdout_closed_) return std::nullopt;
    // On timeout, one last scan picks up lines appended just before the deadline.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; next < lines_.size(); ++next) {
        if (match(lines_[next])) return next;
      }
      return std::nullopt;
    }
  }
}

std::optional<nlohmann::json> HostProcess::wait_event(const std::string& name,
                                                      std::chrono::milliseconds timeout,
                                                      std::size_t from) {
  auto index = wait_line(
      [&name](const nlohmann::json& line) {
        return line.is_object() && line.contains("event") && line["event"] == name;
      },
      timeout, from);
  if (!index) return std::nullopt;
  std::lock_guard lock(mutex_);
  // A missing "payload" gives a null JSON value.
  return lines_[*index].value("payload", nlohmann::json());
}

std::vector<nlohmann::json> HostProcess::events(const std::string& name, std::size_t from) const {
  std::vector<nlohmann::json> out;
  std::lock_guard lock(mutex_);
  for (std::size_t i = from; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    if (line.is_object() && line.contains("event") && line["event"] == name) {
      out.push_back(line.value("payload", nlohmann::json()));
    }
  }
  return out;
}

std::vector<nlohmann::json> HostProcess::records(const std::string& key, std::size_t from) const {
  std::vector<nlohmann::json> out;
  std::lock_guard lock(mutex_);
  for (std::size_t i = from; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    // Only single-key objects count, so {"tray": x, "id": 1} is not a record.
    if (line.is_object() && line.size() == 1 && line.contains(key)) out.push_back(line[key]);
  }
  return out;
}

std::vector<nlohmann::json> HostProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> HostProcess::raw_lines() const {
  std::lock_guard lock(mutex_);
  return raw_lines_;
}

std::string HostProcess::stderr_text() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

bool HostProcess::wait_stderr(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is rechecked on each notify; the wait does not end when standard error closes,
  // only on a match or the timeout.
  return changed_.wait_for(lock, timeout, [&] { return stderr_.find(text) != std::string::npos; });
}

void HostProcess::close_stdin() {
  std::lock_guard lock(write_mutex_);
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

// Returns the cached status after the first reap; nullopt when never spawned, killed here, or
// ended by a signal, since exit_status_ is then unset.
std::optional<int> HostProcess::reap(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  if (reaped_) return exit_status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // Polls with WNOHANG every 10 ms until the deadline.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // A lasting waitpid error still marks the child as reaped, with no status.
    if (done < 0 && errno != EINTR) {
      reaped_ = true;
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the host did not exit in time; killing it";
      ::kill(pid_, SIGKILL);
      // A blocking wait after SIGKILL collects the child so it does not stay a zombie.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  reaped_ = true;
  if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
  return exit_status_;
}

// Closing stdin is the exit request. host_gone_ is set only after the reap, so the readers keep
// draining output until the host has ended. Later calls return the cached status and skip the
// joins.
std::optional<int> HostProcess::finish(std::chrono::milliseconds timeout) {
  close_stdin();
  auto status = reap(timeout);
  host_gone_.store(true);
  if (stdout_reader_.joinable()) stdout_reader_.join();
  if (stderr_reader_.joinable()) stderr_reader_.join();
  return status;
}

}  // namespace ostrel::testing
