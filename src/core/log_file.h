// The event log's file, "logs/ostrel.log": one JSON line per entry, appended
// by this process, read back from its end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log_entry.h"
#include "support/unique_fd.h"

namespace ostrel {

struct LoggerState {
  std::filesystem::path log_file;
  // Kept open between entries, so an entry costs two status checks and a
  // write; reopened when the path no longer names it (rotation).
  UniqueFd append_fd;
  // The file's size after our last append; another size means someone else
  // wrote or cleared it since.
  off_t known_end = -1;

  // Builds the path under `app_data_dir` and creates "logs"; failures ignored.
  static LoggerState make(const std::filesystem::path& app_data_dir);
};

// Appends one whole line (terminator included); failures are ignored.
void append_line(LoggerState& state, const std::string& line);
// The last `limit` lines of `file` that parse as entries, oldest first.
std::vector<LogEntry> read_last_entries(const std::filesystem::path& file, std::size_t limit);
// Empties `file`, creating it when missing; 0 or the errno of the failure.
int truncate_log(const std::filesystem::path& file);

}  // namespace ostrel
