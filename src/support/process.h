// Child processes through posix_spawn: a program with its arguments, an
// environment derived from the application's own, and either the console's
// streams or a captured standard output. The child starts with an empty
// signal mask and default signal dispositions.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace ostrel {

struct ProcessCommand {
  // Used as given: a relative path is relative to the working directory; PATH is not searched.
  std::filesystem::path program;
  std::vector<std::string> args;  // the arguments after the program name
  // Names removed from the application's environment, then assignments added.
  std::vector<std::string> env_remove;
  std::vector<std::pair<std::string, std::string>> env_set;
};

struct ExitStatus {
  bool signaled = false;
  int code = 0;    // exit code when not signaled
  int signal = 0;  // terminating signal when signaled

  bool success() const { return !signaled && code == 0; }
};

// "exit status: 1", "signal: 9 (SIGKILL)".
std::string describe_exit_status(const ExitStatus& status);

// Runs to completion sharing the console: standard input and error are the
// application's, standard output goes where console lines go. The error is the
// system's text for a child that could not be started.
Result<ExitStatus> run_process(const ProcessCommand& command);

struct CapturedRun {
  ExitStatus status;
  std::string output;  // standard output, raw bytes
};

// Runs to completion with empty standard input, standard output captured and
// standard error discarded.
Result<CapturedRun> run_process_captured(const ProcessCommand& command);

// Runs to completion with empty standard input; standard output and error go
// into one pipe whose lines (ended by a line feed or a carriage return, without
// it; empty ones skipped) are handed to `on_line` as they arrive.
Result<ExitStatus> run_process_lines(const ProcessCommand& command,
                                     const std::function<void(std::string_view)>& on_line);

}  // namespace ostrel
