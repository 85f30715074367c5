// The event log's file, "logs/ostrel.log": one JSON line per entry, appended
// by this process, read back from its end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_entry.h"
#include "support/unique_fd.h"

namespace ostrel {

struct LoggerState {
  std::filesystem::path log_file;
  // Kept open between writes, so a write costs a status check of the path
  // and the write itself; reopened when the path no longer names it (rotation).
  UniqueFd append_fd;
  dev_t device = 0;
  ino_t inode = 0;
  // Our last write was cut short (a full disk); the next entry starts a line.
  bool cut_short = false;

  // Builds the path under `app_data_dir` and creates "logs"; failures ignored.
  static LoggerState make(const std::filesystem::path& app_data_dir);
};

// Appends whole lines (terminators included) with one write, (re)opening the
// log first when needed. A line left unfinished at the end of the file (ours
// cut short, or another writer's found on opening) is ended first, so the new
// entries are not glued onto it. Failures are ignored.
void append_lines(LoggerState& state, std::string_view lines);
// The last `limit` lines of `file` that parse as entries, oldest first.
std::vector<LogEntry> read_last_entries(const std::filesystem::path& file, std::size_t limit);
// Empties `file`, creating it when missing; 0 or the errno of the failure.
int truncate_log(const std::filesystem::path& file);

}  // namespace ostrel
