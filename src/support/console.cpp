#include "support/console.h"

#include <limits.h>
#include <stdio.h>

#include <atomic>
#include <mutex>
#include <string>

#include "support/file_write.h"

namespace ostrel {

namespace {
std::atomic<std::FILE*> console_stream_{nullptr};
std::mutex console_mutex;
}  // namespace

void set_console_stream(std::FILE* stream) { console_stream_.store(stream); }

std::FILE* console_stream() {
  std::FILE* stream = console_stream_.load();
  return stream == nullptr ? stdout : stream;
}

// A line of up to PIPE_BUF bytes goes out in one write of its own, which the
// kernel keeps whole on a pipe, a terminal or a file, so threads logging at
// once do not queue behind each other. Longer lines, and streams without a
// descriptor, are written under the lock.
void console_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  console_lines(line);
}

void console_lines(std::string_view lines) {
  if (lines.empty()) return;
  std::FILE* stream = console_stream();
  const int fd = ::fileno(stream);
  if (fd >= 0 && lines.size() <= PIPE_BUF) {
    (void)write_all(fd, lines.data(), lines.size());
    return;
  }
  std::lock_guard lock(console_mutex);
  std::fwrite(lines.data(), 1, lines.size(), stream);
  std::fflush(stream);
}

}  // namespace ostrel
