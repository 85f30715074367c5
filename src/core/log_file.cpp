#include "core/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "support/file_write.h"

namespace ostrel {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// True when the file's last byte is not a line feed. An append that was cut
// short leaves such a line; the next entry must not be glued onto it.
bool ends_mid_line(int fd, off_t size) {
  if (size == 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

// Opens the log for appending. Read access only serves the check above; a
// write-only file still gets its entries.
UniqueFd open_for_append(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EACCES)
    fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  return UniqueFd(fd);
}

// True while the path names the open file. Deleting the log, replacing it,
// or renaming it away (as log rotation does) each make the path name another
// file or none.
bool still_at_path(const LoggerState& state) {
  struct stat at_path {};
  return ::stat(state.log_file.c_str(), &at_path) == 0 && at_path.st_dev == state.device &&
         at_path.st_ino == state.inode;
}

// The entry glued after a line that another writer left unfinished: entries
// begin with their timestamp key, whose quotes cannot occur unescaped inside a
// string, so the last such start in the line is where the entry begins.
std::optional<LogEntry> entry_after_cut(std::string_view line) {
  const std::size_t start = line.rfind(R"({"timestamp":)");
  if (start == 0 || start == std::string_view::npos) return std::nullopt;
  return parse_log_line(line.substr(start));
}

}  // namespace

// The open file is reused while it is still the log: once it has been
// deleted, replaced or renamed away, the path is opened afresh.
void append_lines(LoggerState& state, std::string_view lines) {
  bool check_end = state.cut_short;
  if (!state.append_fd.valid() || !still_at_path(state)) {
    state.append_fd = open_for_append(state.log_file);
    struct stat info {};
    if (!state.append_fd.valid() || ::fstat(state.append_fd.get(), &info) != 0) {
      state.append_fd.reset();
      return;
    }
    state.device = info.st_dev;
    state.inode = info.st_ino;
    check_end = true;
  }
  const int fd = state.append_fd.get();
  struct stat info {};
  const bool glued = check_end && ::fstat(fd, &info) == 0 && ends_mid_line(fd, info.st_size);
  std::string mended;
  if (glued) mended.append("\n").append(lines);
  const std::string_view out = glued ? std::string_view(mended) : lines;
  state.cut_short = !write_all(fd, out.data(), out.size());
}

// Walks the file backwards in chunks and collects the last `limit` lines that
// parse, which gives the same entries as a forward pass over the whole file
// while reading only as much of its end as it needs. Lines are split at "\n";
// a final "\n" ends the last line rather than starting an empty one.
std::vector<LogEntry> read_last_entries(const std::filesystem::path& file, std::size_t limit) {
  std::vector<LogEntry> newest_first;
  const UniqueFd file_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file_fd.valid()) return {};
  const int fd = file_fd.get();
  struct stat info {};
  // Only a regular file can be read from its end; anything else (a directory,
  // a pipe) reads as empty rather than failing without end.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};

  auto take_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto entry = parse_log_line(line)) {
      newest_first.push_back(std::move(*entry));
    } else if (auto glued = entry_after_cut(line)) {
      newest_first.push_back(std::move(*glued));
    }
  };

  // The start of the file's unfinished last line lies before the chunk being
  // read; its later pieces are kept newest first and joined only once the
  // line is complete, so a very long line costs its length, not its square.
  std::vector<std::string> tail_pieces;
  auto take_tail = [&](std::string_view head) {
    if (tail_pieces.empty()) return take_line(head);
    std::string line(head);
    for (auto piece = tail_pieces.rbegin(); piece != tail_pieces.rend(); ++piece) line += *piece;
    tail_pieces.clear();
    take_line(line);
  };

  off_t position = info.st_size;
  bool at_file_end = true;
  std::string chunk;
  while (position > 0 && newest_first.size() < limit) {
    const auto size = static_cast<std::size_t>(std::min<off_t>(position, kReadChunk));
    position -= static_cast<off_t>(size);
    chunk.resize(size);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n =
          ::pread(fd, chunk.data() + got, size - got, position + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < size) {  // a read error or a file cut short: keep what was gathered
      tail_pieces.clear();
      position = 0;
      break;
    }

    std::string_view data(chunk);
    if (at_file_end && !data.empty() && data.back() == '\n') data.remove_suffix(1);
    at_file_end = false;
    std::size_t newline;
    while (newest_first.size() < limit && (newline = data.rfind('\n')) != std::string_view::npos) {
      take_tail(data.substr(newline + 1));
      data = data.substr(0, newline);
    }
    if (newest_first.size() >= limit) break;
    tail_pieces.emplace_back(data);
  }
  if (position == 0 && newest_first.size() < limit && !tail_pieces.empty()) take_tail({});

  std::reverse(newest_first.begin(), newest_first.end());
  return newest_first;
}

LoggerState LoggerState::make(const std::filesystem::path& app_data_dir) {
  const auto dir = app_data_dir / "logs";
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return LoggerState{dir / "ostrel.log"};
}

int truncate_log(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0666));
  return fd.valid() ? 0 : errno;
}

}  // namespace ostrel
