// Reads pip's output line by line and turns it into progress reports: the
// package being collected or downloaded (i of the packages seen so far), the
// bytes of its file, and the installation of the resolved set.
//
// pip from 24.1 on prints "Progress DONE of TOTAL" lines with
// `--progress-bar raw`, meant for programs; older pip (23.0 in Debian 12's
// venv before the upgrade step) only names each file with its size, so the
// bytes then grow file by file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "python_env/setup_progress.h"

namespace ostrel {

class PipProgressParser {
 public:
  // Raw progress lines are reported at most once per `interval`, and always
  // when they complete a file; the other lines whenever they change something.
  explicit PipProgressParser(std::chrono::milliseconds interval = std::chrono::milliseconds(250))
      : pacer_(interval) {}

  // A report when the line changes what the screen should show.
  std::optional<SetupProgress> feed(std::string_view line);

 private:
  SetupProgress current() const;

  ProgressPacer pacer_;
  std::string package_;
  int collected_ = 0;
  std::optional<int> installing_count_;
  std::uint64_t finished_bytes_ = 0;  // files downloaded before the current one
  std::uint64_t file_done_ = 0;
  std::optional<std::uint64_t> file_total_;
};

// "12.3 MB", "523 kB", "17 bytes" (pip's size forms) as a byte count.
std::optional<std::uint64_t> parse_pip_size(std::string_view text);

// The pip version that the output of `pip install --upgrade pip` names:
// "Successfully installed pip-24.2 wheel-0.44.0" or "Requirement already
// satisfied: pip in /x/site-packages (23.0.1)". {major, minor}.
std::optional<std::pair<int, int>> pip_version_from_upgrade(std::string_view line);

// Whether that pip knows `--progress-bar raw` (24.1 and later).
bool pip_has_raw_progress(std::pair<int, int> version);

}  // namespace ostrel
