/*
 * Starts child processes with posix_spawn and waits for them in three ways: sharing the console,
 * capturing standard output whole, or streaming merged output line by line. Each way builds a
 * StreamPlan of descriptors, and spawn turns it into dup2 file actions, an emptied signal mask,
 * default dispositions, and argv and environment arrays pointing into owned strings. The caller
 * reads any pipe to end of file before wait_for reaps the child. Pipes and /dev/null descriptors
 * are opened close-on-exec, so only the copies dup2 places on 0, 1 and 2 reach the child.
 */
#include "support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "support/console.h"
#include "support/system_error.h"
#include "support/unique_fd.h"

extern char** environ;

namespace ostrel {

namespace {

// An entry without '=' is all name: find returns npos and substr keeps the whole text.
std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> child_environment(const ProcessCommand& command) {
  // A name that env_set assigns is dropped as well, so the appended assignment is the only one:
  // with PATH=/a inherited and env_set holding PATH and /b, the child sees only PATH=/b.
  auto dropped = [&](std::string_view name) {
    for (const auto& removed : command.env_remove) {
      if (removed == name) return true;
    }
    for (const auto& [set_name, value] : command.env_set) {
      if (set_name == name) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!dropped(env_name(*entry))) env.emplace_back(*entry);
  }
  for (const auto& [name, value] : command.env_set) env.push_back(name + "=" + value);
  return env;
}

// The pointers refer into `texts`, which must outlive the result and not be resized; the trailing
// null ends the array as posix_spawn expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Wires the child's standard streams; an absent descriptor keeps the parent's stream.
struct StreamPlan {
  std::optional<int> stdin_fd;
  std::optional<int> stdout_fd;
  std::optional<int> stderr_fd;
};

// Starts the child; the error is the errno of the failed start.
Result<pid_t> spawn(const ProcessCommand& command, const StreamPlan& plan) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (plan.stdin_fd) posix_spawn_file_actions_adddup2(&actions, *plan.stdin_fd, STDIN_FILENO);
  if (plan.stdout_fd) posix_spawn_file_actions_adddup2(&actions, *plan.stdout_fd, STDOUT_FILENO);
  if (plan.stderr_fd) posix_spawn_file_actions_adddup2(&actions, *plan.stderr_fd, STDERR_FILENO);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t all;
  sigfillset(&all);
  // Without these flags the child would inherit this process's blocked signals and ignored
  // dispositions; setsigdefault with the full set resets every signal to its default.
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_texts;
  // argv[0] is the program path as given.
  argv_texts.push_back(command.program.native());
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  auto argv = pointers(argv_texts);
  auto env_texts = child_environment(command);
  auto envp = pointers(env_texts);

  // Whatever this process has buffered must reach the console before the child
  // writes. Only the output streams: fflush(nullptr) also locks stdin, and a
  // thread blocked reading it (the headless host's request loop) holds that
  // lock until input arrives, so the spawn would wait for the next request.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = -1;
  const int error =
      ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number rather than setting errno.
  if (error != 0) return fail(os_error_text(error));
  return pid;
}

ExitStatus wait_for(pid_t pid) {
  int raw = 0;
  // Retried on EINTR, so a signal arriving during the wait does not abandon the child.
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  ExitStatus status;
  if (WIFSIGNALED(raw)) {
    status.signaled = true;
    status.signal = WTERMSIG(raw);
  } else if (WIFEXITED(raw)) {
    status.code = WEXITSTATUS(raw);
  }
  return status;
}

Result<UniqueFd> open_null(int flags) {
  UniqueFd fd(::open("/dev/null", flags | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  return fd;
}

}  // namespace

std::string describe_exit_status(const ExitStatus& status) {
  if (!status.signaled) return fmt::format("exit status: {}", status.code);
  const char* abbrev = ::sigabbrev_np(status.signal);
  if (abbrev == nullptr) return fmt::format("signal: {}", status.signal);
  return fmt::format("signal: {} (SIG{})", status.signal, abbrev);
}

Result<ExitStatus> run_process(const ProcessCommand& command) {
  StreamPlan plan;
  const int console_fd = ::fileno(console_stream());
  // Redirected only when console lines go somewhere other than standard output; otherwise the
  // child keeps descriptor 1 as inherited.
  if (console_fd >= 0 && console_fd != STDOUT_FILENO) plan.stdout_fd = console_fd;
  auto pid = spawn(command, plan);
  if (!pid) return fail(pid.error());
  return wait_for(*pid);
}

Result<CapturedRun> run_process_captured(const ProcessCommand& command) {
  auto input = open_null(O_RDONLY);
  if (!input) return fail(input.error());
  auto discard = open_null(O_WRONLY);
  if (!discard) return fail(discard.error());
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  StreamPlan plan{input->get(), write_end.get(), discard->get()};
  auto pid = spawn(command, plan);
  // Closing the parent's writer is required: read reports end of file only once every writer is
  // closed, so keeping it open would block the loop after the child exits.
  write_end.reset();  // the child holds the only writer now
  if (!pid) return fail(pid.error());

  CapturedRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got > 0) {
      run.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  run.status = wait_for(*pid);
  return run;
}

Result<ExitStatus> run_process_lines(const ProcessCommand& command,
                                     const std::function<void(std::string_view)>& on_line) {
  auto input = open_null(O_RDONLY);
  if (!input) return fail(input.error());
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  // One pipe for both streams, so output and error arrive interleaved in the order the child
  // writes them.
  StreamPlan plan{input->get(), write_end.get(), write_end.get()};
  auto pid = spawn(command, plan);
  write_end.reset();
  if (!pid) return fail(pid.error());

  // A line longer than this is handed over in pieces, so a child that never
  // ends a line cannot make us hold its whole output.
  constexpr std::size_t kMaxLine = 64 * 1024;
  std::string pending;
  auto flush_line = [&] {
    if (!pending.empty()) on_line(pending);
    pending.clear();
  };
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got > 0) {
      for (ssize_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        // A CR LF pair ends the line at the CR; the LF then flushes an empty pending, which
        // flush_line skips.
        if (c == '\n' || c == '\r') {
          flush_line();
        } else {
          pending += c;
          // For example, 70000 bytes without a line end are handed over as a 65536-byte piece,
          // then the remaining 4464 at the next line end or at the end of output.
          if (pending.size() >= kMaxLine) flush_line();
        }
      }
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  // Hands over a last line the child left unterminated.
  flush_line();
  return wait_for(*pid);
}

}  // namespace ostrel
