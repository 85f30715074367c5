#include "support/console.h"

#include <atomic>
#include <mutex>
#include <string>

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

void console_line(std::string_view text) {
  std::FILE* stream = console_stream();
  std::string line(text);
  line += '\n';
  std::lock_guard lock(console_mutex);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace ostrel
